#!/usr/bin/env bash
# velmaro-cli natively and velmaro-cli.exe under Wine on the same large player file, in one run:
# a text search (a text that matches no record, so every record is read), the export to a CSV
# file, and the import of a CSV that changes 10,000 records. Prints seconds (best of R runs) and
# the Wine/native ratio of each. Wine's own start (about a second for a fresh process) is in
# every Wine figure; `wine cmd /c exit` gives it alone.
#
#   bench/wine.sh [--players N] [--runs R] [--native DIR] [--mingw DIR]
#
# Defaults: 500,000 players, 3 runs, the builds of ./test.sh (build/test and build/mingw, with
# its Wine prefix). Data and save histories go to a temporary directory, deleted at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

players=500000
runs=3
native=build/test
mingw=build/mingw
while [[ $# -gt 0 ]]; do
    case "$1" in
    --players) players=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --native) native=$2; shift 2 ;;
    --mingw) mingw=$2; shift 2 ;;
    *) echo "bench/wine.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
wine=$(command -v wine || command -v wine64 || echo /usr/lib/wine/wine64)
export WINEPREFIX=${WINEPREFIX:-$PWD/$mingw/wineprefix} WINEDEBUG=-all
[ -d "$WINEPREFIX/drive_c/windows" ] || "$wine" wineboot -i >/dev/null 2>&1
cli=$native/src/cli/velmaro-cli
exe=$mingw/src/cli/velmaro-cli.exe

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
winpath() { printf 'Z:%s' "${1//\//\\}"; }
"$native/tools/velmaro-demo-data" "$work/data" --players "$players" --teams 100 >/dev/null
"$native/tools/velmaro-demo-data" "$work/other" --players 10000 --teams 10 --seed 9 >/dev/null
XDG_DATA_HOME="$work/share" "$cli" --dir "$work/other/" export players >"$work/import.csv"
cp "$work/data/players.db1" "$work/players.orig"

# best SECONDS-OF-RUNS COMMAND...: the shortest wall time of `runs` runs.
best() {
    local b="" t s e
    for _ in $(seq "$runs"); do
        cp "$work/players.orig" "$work/data/players.db1"
        s=$(date +%s%N)
        "$@" >/dev/null 2>&1
        e=$(date +%s%N)
        t=$(((e - s) / 1000000))
        if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
    done
    echo "$b"
}
# The arguments with @WORK@ as the work directory, spelled for the system that runs the tool.
nat() { XDG_DATA_HOME="$work/share" "$cli" --dir "$work/data/" "${@//@WORK@/$work}"; }
win() {
    local w
    w=$(winpath "$work")
    "$wine" "$exe" --dir "$(winpath "$work/data")" "${@//@WORK@/$w}"
}

printf '%-36s %10s %10s %7s\n' "$players players" "native s" "Wine s" "ratio"
row() {
    local what=$1 n w
    shift
    n=$(best nat "$@")
    w=$(best win "$@")
    awk -v what="$what" -v n="$n" -v w="$w" \
        'BEGIN { printf "%-36s %10.2f %10.2f %7.1f\n", what, n / 1000, w / 1000, (n > 0 ? w / n : 0) }'
}
startup=$(best "$wine" cmd /c exit)
awk -v s="$startup" 'BEGIN { printf "%-36s %10s %10.2f\n", "Wine start alone (cmd /c exit)", "-", s / 1000 }'
row "find players (matches none)" find players Zzqxj
row "export players to a file" export players --output @WORK@/export.csv
row "import 10,000 changed records" import players @WORK@/import.csv
