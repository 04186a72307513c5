#!/usr/bin/env bash
# The Windows ZIP as a player gets it: what it holds (the two programs, README.txt and the
# copyright file with Windows line ends, an icon in the editor, no DLL needed besides Windows'
# own), then unpacked into a fresh Wine prefix with nothing else in it: the editor starts and
# stays up writing nothing, a save made in it as a user makes one writes the expected bytes, and
# velmaro-cli.exe from the ZIP passes the command-line scenario.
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

# A save from the unpacked editor, driven as a user drives it: xdotool moves the pointer and
# types on the X display (the pointer's window takes the keys: there is no window manager). The
# places clicked are the controls' places in the forms, which are fixed (15 twips a pixel): Start
# (Command1, 232,176 113x57) on the splash screen, then Ctrl+P, the Caps box (caps, 376,136 33x19)
# of player 0 and Save Changes (saveplayer, 440,56 97x25 in the window). The data directory is in
# C:\re2vada.ini as the game's other tools leave it. players.db1 must then hold exactly what the
# Linux tool writes for `set players 0 caps=42`, the change must be in the save history in
# %LOCALAPPDATA%\velmaro-editor, and the settings file must still hold the directory.
windowNamed() { timeout 60 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }
clickAt() { xdotool mousemove --window "$1" "$2" "$3" click 1; }
savedByTheEditor() {
    local game="$WINEPREFIX/drive_c/Game" expected="$work/expected" window
    mkdir -p "$game" "$expected"
    "$demo" "$game" --players 40 --teams 20 --seed 7 >/dev/null || return 1
    cp "$game/players.db1" "$game/tmdata.db1" "$expected/"
    HOME="$work" XDG_DATA_HOME="$work/linux-history" XDG_CONFIG_HOME="$work/linux-config" \
        "$cli" --dir "$expected/" set players 0 caps=42 >/dev/null || return 1
    if cmp -s "$game/players.db1" "$expected/players.db1"; then
        echo "player 0 had 42 caps already"
        return 1
    fi
    { printf 'C:\\Game\\'; head -c 42 /dev/zero; } >"$WINEPREFIX/drive_c/re2vada.ini"
    cp "$WINEPREFIX/drive_c/re2vada.ini" "$work/re2vada.ini"
    WINEQT_FORCE_STDERR_LOGGING=1 "$wine" "$top/velmaro-editor.exe" >"$work/editor.log" 2>&1 &
    window=$(windowNamed "Velmaro 2e Editor Ver 1.0") && [ -n "$window" ] || {
        echo "no splash screen"
        return 1
    }
    sleep 1
    clickAt "$window" 288 204
    window=$(windowNamed "Da2v Edit - Select edit") && [ -n "$window" ] || {
        echo "no main window after Start"
        return 1
    }
    sleep 1
    xdotool mousemove --window "$window" 100 60 key ctrl+p
    window=$(windowNamed "DA2v Player Data Editor") && [ -n "$window" ] || {
        echo "no player screen after Ctrl+P"
        return 1
    }
    sleep 1
    clickAt "$window" 392 145
    sleep 0.5
    xdotool key ctrl+a type --delay 50 42
    sleep 0.5
    clickAt "$window" 488 68
    for _ in $(seq 100); do
        cmp -s "$game/players.db1" "$expected/players.db1" && break
        sleep 0.2
    done
    if ! cmp "$game/players.db1" "$expected/players.db1"; then
        echo "players.db1 is not what the Linux tool writes for caps=42"
        return 1
    fi
    cmp -s "$game/tmdata.db1" "$expected/tmdata.db1" || {
        echo "tmdata.db1 changed"
        return 1
    }
    ls "$WINEPREFIX"/drive_c/users/*/AppData/Local/velmaro-editor/*.history >/dev/null 2>&1 || {
        echo "no save history in %LOCALAPPDATA%\\velmaro-editor"
        return 1
    }
    cmp -s "$WINEPREFIX/drive_c/re2vada.ini" "$work/re2vada.ini" || {
        echo "C:\\re2vada.ini no longer holds C:\\Game\\"
        return 1
    }
}
"$wine" wineboot -i >/dev/null 2>&1
if ! command -v xdotool >/dev/null; then
    fail "a save from the editor of the ZIP (xdotool is not installed: scripts/install-deps.sh test)"
elif why=$(savedByTheEditor 2>&1); then
    ok "a save from velmaro-editor.exe of the ZIP, driven on the X display, writes the expected bytes"
else
    fail "a save from velmaro-editor.exe of the ZIP: $why; $(head -c 400 "$work/editor.log")"
fi
"${wine%wine*}wineserver" -k 2>/dev/null
wait 2>/dev/null

"$wine" wineboot -i >/dev/null 2>&1
if bash "$here/cli-scenario.sh" "$wine" "$top/velmaro-cli.exe" "$cli" "$demo" "$work/scenario"; then
    ok "the command-line scenario with velmaro-cli.exe from the ZIP"
else
    fail "the command-line scenario with velmaro-cli.exe from the ZIP"
fi
echo "package check under Wine: $failures failed"
[ "$failures" -eq 0 ]
