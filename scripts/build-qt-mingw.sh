#!/usr/bin/env bash
# Builds Qt (qtbase: Core, Gui, Widgets, Test, the "windows" and "minimal" platform plugins) for
# 64-bit Windows with Debian's MinGW-w64 compiler (g++-mingw-w64-x86-64-posix), from Debian's own
# qt6-base source package: the same version as the host tools (moc, rcc, uic) of
# qt6-base-dev-tools, which the cross-build uses (QT_HOST_PATH=/usr). Qt is built as static
# libraries, so that each Windows program is one .exe with one C++ runtime in it.
#
#   scripts/build-qt-mingw.sh           builds Qt if its cache is missing; prints the prefix
#   scripts/build-qt-mingw.sh --key     prints the prefix only (built or not)
#
# The result is cached outside any clone, in ${VELMARO_CACHE:-~/.cache/velmaro}/qt-mingw-<key>/,
# keyed by the source package's version, this script (which holds the configure options) and the
# cross-compiler's version; a cache whose key differs is not used, and is rebuilt. A build that was
# cut off leaves no finished mark and is done again. VELMARO_QT_JOBS sets the build's jobs (by
# default every core). Needs root or sudo to add Debian's deb-src entry and install the packages.
set -euo pipefail
cache=${VELMARO_CACHE:-$HOME/.cache/velmaro}
cxx=x86_64-w64-mingw32-g++-posix

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

# The host tools' version: the source built must be the same one.
hostVersion=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools 2>/dev/null || true)
if [ -z "$hostVersion" ]; then
    echo "build-qt-mingw: qt6-base-dev-tools is not installed (scripts/install-deps.sh)" >&2
    exit 1
fi
compilerVersion="$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix 2>/dev/null || true) $("$cxx" -dumpfullversion 2>/dev/null || true)"
key=$( (
    echo "$hostVersion"
    echo "$compilerVersion"
    cat "$0"
) | sha256sum | cut -c1-16)
prefix=$cache/qt-mingw-${hostVersion//[:+~]/_}-$key

if [ "${1:-}" = "--key" ]; then
    echo "$prefix"
    exit 0
fi
if [ -f "$prefix/.finished" ]; then
    echo "$prefix"
    exit 0
fi

echo "build-qt-mingw: building Qt $hostVersion for MinGW-w64 into $prefix" >&2
started=$(date +%s)

# Debian's source packages: a deb-src entry beside each deb entry of the system's own lists.
if ! apt-cache showsrc qt6-base 2>/dev/null | grep -qx "Version: $hostVersion"; then
    list=/etc/apt/sources.list.d/velmaro-deb-src.sources
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
            "${sudo[@]}" tee "$list" >/dev/null
    else
        grep -hE '^deb ' /etc/apt/sources.list 2>/dev/null | sed 's/^deb /deb-src /' |
            "${sudo[@]}" tee "${list%.sources}.list" >/dev/null
    fi
    "${sudo[@]}" apt-get update >&2
fi
# dpkg-dev unpacks the source package (dpkg-source).
if ! dpkg-query -W -f='${Status}' dpkg-dev 2>/dev/null | grep -q "install ok installed"; then
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends \
        dpkg-dev >&2
fi

work=$cache/work-$key
rm -rf "$work" "$prefix"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source -q "qt6-base=$hostVersion" >&2)
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
[ -n "$src" ] || {
    echo "build-qt-mingw: apt-get source gave no qt6-base directory" >&2
    exit 1
}

cat >"$work/toolchain.cmake" <<'EOF'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_C_FLAGS_INIT -fno-ipa-ra)
set(CMAKE_CXX_FLAGS_INIT -fno-ipa-ra)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

# Only what the editor and its tests use. Qt's own copies of zlib, libpng, PCRE2, HarfBuzz and
# double-conversion (nothing of MinGW's system). Settings the cross-build needs:
# - no OpenGL at all (INPUT_opengl=no): else the "dynamicgl" code of the windows plugin stays on,
#   and it does not build without the OpenGL module;
# - directwrite3 only comes with direct2d, which is off;
# - no tablet events: Debian's tarball (+dfsg) has no wintab header;
# - no zstd: the resources of a static Qt are compressed with zlib (and the project's own resources
#   are built with rcc --no-zstd, since Debian's host rcc would use zstd);
# - no freetype (and so no offscreen plugin): headless tests use the "minimal" plugin.
cmake -S "$src" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_pkg_config=OFF \
    -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF \
    -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF -DFEATURE_tabletevent=OFF \
    -DFEATURE_zstd=OFF -DFEATURE_freetype=OFF -DFEATURE_fontconfig=OFF \
    -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_xml=OFF \
    -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF \
    -DFEATURE_imageformat_jpeg=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_ico=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_pcre2=OFF \
    -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_doubleconversion=OFF \
    -DFEATURE_icu=OFF -DFEATURE_glib=OFF -DFEATURE_androiddeployqt=OFF \
    -DFEATURE_testlib_selfcover=OFF -DFEATURE_itemmodeltester=ON >&2
cmake --build "$work/build" --parallel "${VELMARO_QT_JOBS:-$(nproc)}" >&2
cmake --install "$work/build" >&2
echo "$hostVersion $key $(($(date +%s) - started)) s" >"$prefix/.finished"
echo "build-qt-mingw: done in $(($(date +%s) - started)) s" >&2
echo "$prefix"
