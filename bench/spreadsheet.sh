#!/usr/bin/env bash
# The import of what a spreadsheet saves against the import of the editor's own CSV: the same
# change (every record's caps) as UTF-8 with commas and as Windows-1252 with semicolons (what
# Excel saves as "CSV" on a German system), so that the finding of the encoding and the separator
# shows if it costs anything. At 10x steps of the file's size and at the largest file:
#
#   bench/spreadsheet.sh [--sizes "10000 100000 1000000 9988292"] [--build DIR] [--data DIR]
#
# Each import runs three times from the same start (after sync); the median by wall time is
# shown. The save history goes to a temporary XDG_DATA_HOME, never to the user's.
set -euo pipefail
cd "$(dirname "$0")/.."

sizes="10000 100000 1000000"
build=build/bench-cli
data=""
while [[ $# -gt 0 ]]; do
    case "$1" in
    --sizes) sizes=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --data) data=$2; shift 2 ;;
    *) echo "bench/spreadsheet.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMARO_BUILD_TESTS=OFF \
    -DVELMARO_BUILD_GUI=OFF >/dev/null
cmake --build "$build" --target velmaro-cli velmaro-demo-data >/dev/null
cli="$build/src/cli/velmaro-cli"

[[ -n "$data" ]] || data=$(mktemp -d)
mkdir -p "$data/changed"
history=$(mktemp -d)
trap 'rm -rf "$history" "$data/changed"; rm -f "$data"/players.db1 "$data"/players.before "$data"/tmdata.db1 "$data"/*.csv' EXIT
export XDG_DATA_HOME="$history"

. bench/timing.sh

# The median of three imports of CSV $1 into the file as it was: "wall cpu peak-KiB".
importTime() {
    local runs=()
    for _ in 1 2 3; do
        rm -rf "${history:?}"/*
        cp "$data/players.before" "$data/players.db1"
        sync
        runs+=("$(timed "$cli" --dir "$data" --quiet import players "$1")")
    done
    printf '%s\n' "${runs[@]}" | sort -n | sed -n 2p
}

printf 'Load at the start: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '| Players (all changed) | UTF-8, commas: wall (CPU) | Windows-1252, semicolons: wall (CPU) | ratio (wall) | CSV sizes |\n'
printf '|---|---|---|---|---|\n'
for n in $sizes; do
    "$build/tools/velmaro-demo-data" "$data" --players "$n" --teams 10 >/dev/null
    cp "$data/players.db1" "$data/players.before"
    # The change, made once with the editor's own CSV, then written out in both forms.
    "$cli" --dir "$data" --quiet export players --plain --output "$data/players.csv"
    awk -F, 'BEGIN { OFS = "," }
        NR == 1 { for (i = 1; i <= NF; i++) if ($i == "caps") c = i; print; next }
        { $c = ($c + 1) % 256; print }' "$data/players.csv" >"$data/change.csv"
    cp "$data/players.before" "$data/changed/players.db1"
    cp "$data/tmdata.db1" "$data/changed/tmdata.db1"
    "$cli" --dir "$data/changed" --quiet import players "$data/change.csv" >/dev/null
    "$cli" --dir "$data/changed" --quiet export players --plain --output "$data/utf8.csv"
    "$cli" --dir "$data/changed" --quiet export players --plain --encoding cp1252 \
        --separator ';' --output "$data/excel.csv"
    rm -f "$data/changed/players.db1"
    read -r uw uc _ < <(importTime "$data/utf8.csv")
    read -r ew ec _ < <(importTime "$data/excel.csv")
    printf '| %d | %s s (%s s) | %s s (%s s) | %.2fx | %s / %s MB |\n' "$n" "$uw" "$uc" "$ew" "$ec" \
        "$(echo "$ew / ($uw + 0.001)" | bc -l)" \
        "$(($(stat -c %s "$data/utf8.csv") / 1000000))" "$(($(stat -c %s "$data/excel.csv") / 1000000))"
done
