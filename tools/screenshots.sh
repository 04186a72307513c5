#!/usr/bin/env bash
# Takes a picture of every window of the editor under a virtual X server (Xvfb) and saves them in
# docs/screenshots/. The editor runs on generated demo data with a settings file and a save history
# of its own, so the user's settings and history are left alone.
#
#   tools/screenshots.sh [BUILD_DIRECTORY]        configure and build there (default:
#                                                 build/screenshots), then take the pictures
#   tools/screenshots.sh --built BUILD_DIRECTORY  the programs built there already (the test
#                                                 build has them)
#   --out DIRECTORY                               where the pictures go (default docs/screenshots)
#   --display N                                   the X display to start Xvfb on (default: the
#                                                 first free one from 99 on)
#   --windows MINGW_BUILD_DIRECTORY               the Windows build's windows instead, under Wine
#                                                 in a prefix of their own (the Linux build of
#                                                 --built makes the demo data)
#
# Needs: xvfb, cmake, ninja, the Qt 6 development files (and wine64 for --windows). The tests
# tools_screenshots and wine_screenshots run it with --built, so that it keeps working.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/screenshots
built=0
out=docs/screenshots
display=""
windows=""
while [ $# -gt 0 ]; do
    case $1 in
    --built) build=$2; built=1; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --display) display=$2; shift 2 ;;
    --windows) windows=$2; shift 2 ;;
    -*)
        echo "usage: $0 [BUILD_DIRECTORY | --built BUILD_DIRECTORY] [--out DIRECTORY] [--display N] [--windows MINGW_BUILD_DIRECTORY]" >&2
        exit 2
        ;;
    *) build=$1; shift ;;
    esac
done

if [ "$built" -eq 0 ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMARO_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" --target velmaro-screenshots velmaro-demo-data velmaro-cli -- -j2
fi

# A short directory: the settings file keeps 50 bytes of it.
work="$(mktemp -d /tmp/velmaro-shots-XXXXXX)"
xvfb_pid=""
cleanup() {
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/data" "$work/config" "$work/home" "$work/share"

# Under Wine the game's directories are on C: of the prefix, and the settings file is
# C:\re2vada.ini, as on a Windows machine.
data=$work/data
other=$work/other
if [ -n "$windows" ]; then
    wine=$(command -v wine || echo /usr/lib/wine/wine64)
    export WINEPREFIX="$work/prefix" WINEDEBUG=-all
    "$wine" wineboot -i >/dev/null 2>&1
    data=$WINEPREFIX/drive_c/Demo
    other=$WINEPREFIX/drive_c/Other
fi
"$build/tools/velmaro-demo-data" "$data" --players 40 --teams 20 --seed 7 >/dev/null
if [ -n "$windows" ]; then
    { printf 'C:\\Demo\\'; head -c 42 /dev/zero; } >"$WINEPREFIX/drive_c/re2vada.ini"
else
    printf '%s' "$data/" | head -c 50 >"$work/config/re2vada.ini"
fi
# Another game directory to compare with: the same files with a few players changed.
cp -r "$data" "$other"
for change in "3 caps=60 lastname=Ambrose" "7 potential=190" "12 goaltick=1 Ability=88"; do
    # shellcheck disable=SC2086
    HOME="$work/home" XDG_DATA_HOME="$work/othershare" XDG_CONFIG_HOME="$work/config" \
        "$build/src/cli/velmaro-cli" --dir "$other" set players $change >/dev/null
done

# shellcheck source=tools/xvfb.sh
. tools/xvfb.sh
start_xvfb "$display" 1024x768x24 "$work/xvfb.log"
display=$xvfb_display

mkdir -p "$out"
if [ -n "$windows" ]; then
    windowsOut="Z:$(cd "$out" && pwd | tr / '\\')"
    status=0
    DISPLAY=":$display" "$wine" "$windows/tools/velmaro-screenshots.exe" "$windowsOut" 'C:\Other' ||
        status=$?
    "${wine%wine*}wineserver" -k 2>/dev/null || true
    exit "$status"
fi
env -u WAYLAND_DISPLAY DISPLAY=":$display" QT_QPA_PLATFORM=xcb HOME="$work/home" \
    XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/share" XDG_RUNTIME_DIR="$work" \
    "$build/tools/velmaro-screenshots" "$out" "$other"
