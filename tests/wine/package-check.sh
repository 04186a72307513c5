#!/usr/bin/env bash
# The Windows ZIP as a player gets it: what it holds (the two programs, README.txt and the
# copyright file with Windows line ends, an icon in the editor, no DLL needed besides Windows'
# own), then unpacked into a fresh Wine prefix with nothing else in it: the editor starts and
# stays up, and velmaro-cli.exe from the ZIP passes the command-line scenario.
#
#   package-check.sh WINE ZIP LINUX-VELMARO-CLI LINUX-DEMO-DATA WORK-DIR
set -uo pipefail
if [ $# -ne 5 ]; then
    echo "usage: $0 WINE ZIP LINUX-VELMARO-CLI LINUX-DEMO-DATA WORK-DIR" >&2
    exit 2
fi
wine=$1 zip=$2 cli=$3 demo=$4 work=$5
here=$(cd "$(dirname "$0")" && pwd)
export WINEDEBUG=-all

failures=0
ok() { echo "ok - $*"; }
fail() {
    echo "FAILED - $*"
    failures=$((failures + 1))
}
check() {
    local what=$1
    shift
    if "$@"; then ok "$what"; else fail "$what"; fi
}

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
trap '"${wine%wine*}wineserver" -k 2>/dev/null; rm -rf "$work"' EXIT
export WINEPREFIX=$work/prefix
"$wine" wineboot -i >/dev/null 2>&1 || {
    echo "FAILED - no Wine prefix"
    exit 1
}
unpacked="$WINEPREFIX/drive_c/Velmaro"
mkdir -p "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$zip") || {
    echo "FAILED - the ZIP does not unpack"
    exit 1
}
top=$(cd "$unpacked"/velmaro-editor-*-windows-x64 && pwd)
check "the ZIP holds the editor, the tool, README.txt and COPYRIGHT.txt, nothing else" \
    test "$(cd "$top" && ls | tr '\n' ' ')" = "COPYRIGHT.txt README.txt velmaro-cli.exe velmaro-editor.exe "
check "README.txt has Windows line ends only" \
    bash -c '[ "$(grep -c $'"'"'\r$'"'"' "$1")" = "$(wc -l <"$1")" ] && ! grep -q $'"'"'\r\r'"'"' "$1"' _ "$top/README.txt"
for exe in velmaro-editor.exe velmaro-cli.exe; do
    dlls=$(x86_64-w64-mingw32-objdump -p "$top/$exe" | sed -nE 's/^\s*DLL Name: (.*)/\1/p' | tr 'A-Z' 'a-z' |
        grep -vE '^(kernel32|user32|gdi32|shell32|ole32|oleaut32|advapi32|msvcrt|ws2_32|winmm|imm32|uxtheme|dwmapi|comdlg32|version|netapi32|userenv|shlwapi|uuid|d3d9|dxgi|wtsapi32|setupapi|rpcrt4|authz|mpr|dwrite|winspool\.drv|comctl32|rstrtmgr|d3d11|shcore|api-ms-win-.*)\.dll$' | tr '\n' ' ')
    check "$exe needs no DLL besides Windows' own (others: ${dlls:-none})" test -z "$dlls"
done
check "velmaro-editor.exe holds its icon and its manifest" \
    bash -c 'x86_64-w64-mingw32-objdump -h "$1" | grep -q "\.rsrc" && grep -q longPathAware "$1" && grep -qa "asInvoker" "$1"' _ "$top/velmaro-editor.exe"

# The editor starts on its own (its "windows" platform, on the X display of DISPLAY) and is still
# up after a few seconds; it wrote nothing before Start: no C:\re2vada.ini.
: "${DISPLAY:?DISPLAY must name an X display (./test.sh starts an Xvfb)}"
WINEQT_FORCE_STDERR_LOGGING=1 "$wine" "$top/velmaro-editor.exe" >"$work/editor.log" 2>&1 &
pid=$!
sleep 8
if kill -0 "$pid" 2>/dev/null; then
    ok "velmaro-editor.exe from the ZIP starts and stays up"
else
    wait "$pid"
    fail "velmaro-editor.exe from the ZIP ended at once (status $?): $(head -c 400 "$work/editor.log")"
fi
check "nothing is written before Start (no C:\\re2vada.ini)" test ! -e "$WINEPREFIX/drive_c/re2vada.ini"
kill "$pid" 2>/dev/null
"${wine%wine*}wineserver" -k 2>/dev/null
wait "$pid" 2>/dev/null

"$wine" wineboot -i >/dev/null 2>&1
if bash "$here/cli-scenario.sh" "$wine" "$top/velmaro-cli.exe" "$cli" "$demo" "$work/scenario"; then
    ok "the command-line scenario with velmaro-cli.exe from the ZIP"
else
    fail "the command-line scenario with velmaro-cli.exe from the ZIP"
fi
echo "package check under Wine: $failures failed"
[ "$failures" -eq 0 ]
