#!/usr/bin/env bash
# Makes velmaro-editor-VERSION-windows-x64.zip in build/mingw/: velmaro-editor.exe and
# velmaro-cli.exe of the Windows cross-build (CMake preset "mingw": Qt linked in statically, one
# C++ runtime in each, no DLL besides Windows' own), a README.txt for Windows players and the
# copyright file, both with Windows line ends.
#
#   scripts/package-windows.sh [BUILD-DIR]     (default build/mingw, built first)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/mingw}

cmake --build "$build" --target velmaro-editor velmaro-cli >/dev/null
version=$(sed -nE 's/^project\(velmaro-editor VERSION ([0-9.]+) .*/\1/p' CMakeLists.txt)
name=velmaro-editor-$version-windows-x64
staging=$build/$name
rm -rf "$staging" "$build/$name.zip"
mkdir -p "$staging"
for exe in src/shell/velmaro-editor.exe src/cli/velmaro-cli.exe; do
    x86_64-w64-mingw32-strip -o "$staging/$(basename "$exe")" "$build/$exe"
done
# Text files with Windows line ends, for Notepad.
sed 's/\r*$/\r/' packaging/windows-README.txt >"$staging/README.txt"
sed 's/\r*$/\r/' packaging/copyright >"$staging/COPYRIGHT.txt"
# CMake's own archiver (no zip program needed); the time of the last commit on every file, so that
# the same sources give the same bytes.
mtime=$(date -u -d "@$(git log -1 --format=%ct 2>/dev/null || echo 0)" '+%Y-%m-%d %H:%M:%S')
(cd "$build" && cmake -E tar cf "$name.zip" --format=zip --mtime="$mtime UTC" \
    "$name/velmaro-editor.exe" "$name/velmaro-cli.exe" "$name/README.txt" "$name/COPYRIGHT.txt")
rm -rf "$staging"
echo "$build/$name.zip"
