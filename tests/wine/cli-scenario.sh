#!/usr/bin/env bash
# velmaro-cli.exe under Wine as a Windows user runs it, against the Linux build of the same
# sources: Windows paths (Z:\...) to a directory with Japanese letters, names with letters beyond
# ASCII in arguments and files, an export to a redirected standard output whose bytes equal the
# Linux tool's (CRLF intact), and a kill in the middle of an import, after which the next command
# puts the file back to the bytes it had before the import or after it.
#
#   cli-scenario.sh WINE VELMARO-CLI.EXE LINUX-VELMARO-CLI LINUX-DEMO-DATA WORK-DIR
#
# WINEPREFIX must name a prefix that exists (wineboot -i). Prints "ok - ..." per check; the exit
# status is non-zero when any check fails.
set -uo pipefail

if [ $# -ne 5 ]; then
    echo "usage: $0 WINE VELMARO-CLI.EXE LINUX-VELMARO-CLI LINUX-DEMO-DATA WORK-DIR" >&2
    exit 2
fi
wine=$1 exe=$2 cli=$3 demo=$4 work=$5
export WINEDEBUG=-all
: "${WINEPREFIX:?WINEPREFIX must name a Wine prefix}"

# A directory of its own per run: Wine keeps the save history in its prefix
# (%LOCALAPPDATA%\velmaro-editor), keyed by the data file's path, and a run must not find the
# history of an earlier one. The run's history files are removed at its end.
mkdir -p "$work"
work=$(cd "$(mktemp -d "$work/run.XXXXXX")" && pwd)
historyFolder=$(echo "$WINEPREFIX"/drive_c/users/*/AppData/Local)/velmaro-editor
removeHistory() {
    [ -d "$historyFolder" ] || return 0
    grep -lF "$(winpath "$work")" "$historyFolder"/*.history 2>/dev/null | while read -r f; do
        rm -f "$f"
    done
}
trap 'removeHistory; rm -rf "$work"' EXIT
data="$work/データ"         # the data files, in a directory with Japanese letters
linuxHistory="$work/linux-history"
mkdir -p "$data" "$linuxHistory"

failures=0
ok() { echo "ok - $*"; }
fail() {
    echo "FAILED - $*"
    failures=$((failures + 1))
}
check() { # check DESCRIPTION COMMAND...: a check that passes when the command does
    local what=$1
    shift
    if "$@"; then ok "$what"; else fail "$what"; fi
}

# Z:\... for a path of the Linux file system, as Wine maps it.
winpath() { printf 'Z:%s' "${1//\//\\}"; }
win() { "$wine" "$exe" --dir "$(winpath "$data")" "$@"; }
linux() { XDG_DATA_HOME="$linuxHistory" "$cli" --dir "$1" "${@:2}"; }

"$demo" "$data" --players 5000 --teams 50 --seed 7 >/dev/null || exit 1

# Names beyond ASCII as arguments: the command line reaches the tool as UTF-16 whatever the code
# page, and the game's characters go into the file.
check "set players 1 firstname=Jørn" win set players 1 firstname=Jørn
check "set players 2 firstname=Bjørn" win set players 2 firstname=Bjørn
# Text written to a file or a pipe ends its lines in CR LF on Windows; without the CRs it is the
# Linux tool's.
win find players Bjø >"$work/find-windows-crlf"
tr -d '\r' <"$work/find-windows-crlf" >"$work/find-windows"
linux "$data/" find players Bjø >"$work/find-linux"
check "find players Bjø finds record 2, as the Linux tool does" \
    bash -c 'grep -qx 2 "$1" && cmp -s "$1" "$2"' _ "$work/find-windows" "$work/find-linux"
check "find under Wine ends its lines in CR LF" \
    test "$(grep -c $'\r$' "$work/find-windows-crlf")" = "$(wc -l <"$work/find-windows-crlf")"
shown=$(linux "$data/" show players 1 | grep '^firstname')
check "the Linux tool reads firstname Jørn (got: $shown)" test "$shown" = 'firstname      Jørn'
shown=$(win show players 2 | tr -d '\r' | grep '^firstname')
check "show under Wine writes Bjørn as UTF-8 (got: $shown)" test "$shown" = 'firstname      Bjørn'
win history >"$work/history"
check "history under Wine lists both changes" \
    test "$(grep -c "Set  1 record" "$work/history")" = 2

# The ways of a Windows user: /? for help, and a directory that cmd's \" ran into the rest of the
# line (what CommandLineToArgvW makes of --dir "Z:\...\データ\" show players 1).
check "/? shows the help, which names %LOCALAPPDATA%" \
    bash -c '"$1" "$2" /? | grep -q "^Usage: velmaro-cli" && "$1" "$2" history /? | grep -qF "%LOCALAPPDATA%"' \
    _ "$wine" "$exe"
"$wine" "$exe" --dir "$(winpath "$data")\" show players 1" >"$work/trap.out" 2>"$work/trap.err"
trapStatus=$?
check "a directory ending in \\\" is explained (exit $trapStatus)" \
    bash -c '[ "$1" = 2 ] && grep -qF "holds a double quote, which no Windows path can hold" "$2"' \
    _ "$trapStatus" "$work/trap.err"

# Export to a redirected standard output: the bytes are the Linux tool's, no CR put before LF.
for format in csv json; do
    win export players --format "$format" --plain >"$work/windows.$format"
    linux "$data/" export players --format "$format" >"$work/linux.$format"
    check "export players --format $format --plain to standard output equals the Linux tool's" \
        cmp -s "$work/windows.$format" "$work/linux.$format"
done
# Without --plain the Windows build writes for Excel: the byte-order mark, the list separator of
# the regional settings (a comma in Wine's), texts kept as ="...".
win export players >"$work/windows-excel.csv"
linux "$data/" export players --bom --keep-text >"$work/linux-excel.csv"
check "export players writes for Excel by default, as the Linux tool with --bom --keep-text" \
    cmp -s "$work/windows-excel.csv" "$work/linux-excel.csv"
check "the CSV export keeps CRLF line ends (no CR CR LF)" \
    bash -c '! grep -q $'"'"'\r\r'"'"' "$1" && [ "$(grep -c $'"'"'\r$'"'"' "$1")" = "$(wc -l <"$1")" ]' \
    _ "$work/windows.csv"
win export teams --plain --output "$(winpath "$data")\\teams-ü.csv"
linux "$data/" export teams >"$work/linux-teams.csv"
check "export --output to a Windows path with letters beyond ASCII" \
    cmp -s "$data/teams-ü.csv" "$work/linux-teams.csv"

# A kill during an import. The import changes nearly every record (another seed's players);
# after it the next command recovers the file, which then holds the bytes of before or of after.
other="$work/other"
"$demo" "$other" --players 5000 --teams 50 --seed 8 >/dev/null || exit 1
linux "$other/" export players >"$work/import.csv"
cp "$data/players.db1" "$work/before.db1"
mkdir -p "$work/after"
cp "$data/players.db1" "$work/after/players.db1"
linux "$work/after/" import players "$work/import.csv" >/dev/null
cp "$work/after/players.db1" "$work/after.db1"
check "the import changes the file" bash -c '! cmp -s "$1" "$2"' _ "$work/before.db1" \
    "$work/after.db1"

# The kills fall at fifths of the time that a whole import takes here.
cp "$data/players.db1" "$work/before.db1"
start=$(date +%s%N)
win import players "$(winpath "$work/import.csv")" >/dev/null
took=$((($(date +%s%N) - start) / 1000000))
cp "$work/before.db1" "$data/players.db1"
kills=0
states=()
for fifth in 1 2 3 4 5; do
    delay=$(printf '0.%03d' $((took * fifth / 5)))
    [ "$took" -ge 1000 ] && delay=$(awk -v ms="$((took * fifth / 5))" 'BEGIN { print ms / 1000 }')
    cp "$work/before.db1" "$data/players.db1"
    "$wine" "$exe" --dir "$(winpath "$data")" import players "$(winpath "$work/import.csv")" \
        >/dev/null 2>&1 &
    pid=$!
    sleep "$delay"
    if kill -9 "$pid" 2>/dev/null; then
        kills=$((kills + 1))
    fi
    wait "$pid" 2>/dev/null
    # The Wine server may keep the killed process's files a moment longer.
    "${wine%wine*}wineserver" -w 2>/dev/null || true
    win show players 1 >/dev/null 2>&1
    if cmp -s "$data/players.db1" "$work/before.db1"; then
        states+=("before")
    elif cmp -s "$data/players.db1" "$work/after.db1"; then
        states+=("after")
    else
        states+=("neither")
    fi
done
check "after each kill ($kills of 5 while it ran; a whole import ${took} ms) the file is before or after: ${states[*]}" \
    bash -c '! grep -q neither <<<"$1"' _ "${states[*]}"
cp "$work/before.db1" "$data/players.db1"
win import players "$(winpath "$work/import.csv")" >/dev/null
check "an import under Wine left alone writes what the Linux tool writes" \
    cmp -s "$data/players.db1" "$work/after.db1"

echo "cli scenario under Wine: $failures failed"
[ "$failures" -eq 0 ]
