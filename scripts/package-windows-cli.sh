#!/usr/bin/env bash
# Makes velmaro-cli-VERSION-windows-x64.zip: velmaro-cli.exe of the Windows cross-build (CMake
# preset "mingw", statically linked: no DLL besides Windows' own) with README.md and the
# copyright file, in build/mingw/.
#
#   scripts/package-windows-cli.sh     (builds velmaro-cli.exe with the preset first)
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset mingw >/dev/null
cmake --build build/mingw --target velmaro-cli
version=$(sed -nE 's/^project\(velmaro-editor VERSION ([0-9.]+) .*/\1/p' CMakeLists.txt)
name=velmaro-cli-$version-windows-x64
staging=build/mingw/$name
rm -rf "$staging" "build/mingw/$name.zip"
mkdir -p "$staging"
cp build/mingw/src/cli/velmaro-cli.exe "$staging/"
x86_64-w64-mingw32-strip "$staging/velmaro-cli.exe"
# Text files with Windows line ends, for Notepad.
sed 's/$/\r/' README.md >"$staging/README.txt"
sed 's/$/\r/' packaging/copyright >"$staging/COPYRIGHT.txt"
# CMake's own archiver (no zip program needed); the time of the last commit on every file, so that
# the same sources give the same bytes.
mtime=$(date -u -d "@$(git log -1 --format=%ct 2>/dev/null || echo 0)" '+%Y-%m-%d %H:%M:%S')
(cd build/mingw && cmake -E tar cf "$name.zip" --format=zip --mtime="$mtime UTC" \
    "$name/velmaro-cli.exe" "$name/README.txt" "$name/COPYRIGHT.txt")
rm -rf "$staging"
echo "build/mingw/$name.zip"
