#!/usr/bin/env bash
# The bulk changes of a players file and what they cost the save history, at 10x steps of the
# file's size up to the largest file the format allows, each beside the export of the same file
# in the same run (the floor):
#
#   bench/history.sh [--sizes "100000 1000000 9988293"] [--build DIR] [--data DIR] [--runs R]
#
# For each size: a demo players file, its export (timed), the export with every row's potential
# changed; then, each from the same start (the file as made, an empty history, after sync):
#   - velmaro-cli import of that CSV (every record changes one column), then its undo;
#   - velmaro-cli set players --where "caps>=0" caps=+1 (every record, one column);
#   - "Change N Records..." of the browser over every record, caps +1 (bench_change_records);
# with wall, user and system time, peak memory, and the history's size after each. With --runs R
# each is run R times and the median by wall time is shown. --build DIR uses the programs built
# there (velmaro-cli, velmaro-demo-data, velmaro-bench-change-records) instead of building them in
# build/bench-history (Release). The histories go to a temporary XDG_DATA_HOME.
set -euo pipefail
cd "$(dirname "$0")/.."

sizes="100000 1000000 9988293"
build=""
data=""
runs=1
while [[ $# -gt 0 ]]; do
    case "$1" in
    --sizes) sizes=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --data) data=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "bench/history.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done

if [[ -z "$build" ]]; then
    build=build/bench-history
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMARO_BUILD_TESTS=OFF \
        -DVELMARO_BUILD_BENCH=ON >/dev/null
    cmake --build "$build" --target velmaro-cli velmaro-demo-data velmaro-bench-change-records >/dev/null
fi
cli="$build/src/cli/velmaro-cli"
demo="$build/tools/velmaro-demo-data"
changer="$build/bench/velmaro-bench-change-records"

[[ -n "$data" ]] || data=$(mktemp -d)
mkdir -p "$data"
history=$(mktemp -d)
trap 'rm -rf "$history"; rm -f "$data"/players.db1 "$data"/players.before "$data"/tmdata.db1 "$data"/*.csv' EXIT
export XDG_DATA_HOME="$history"

# "wall user system peak-KiB" of a command (its output dropped).
measure() { /usr/bin/time -f "%e %U %S %M" "$@" 2>&1 >/dev/null | tail -1; }
historyBytes() {
    du -b "$history"/velmaro-editor/*.history 2>/dev/null | awk '{ s += $1 } END { printf "%.0f", s }'
}
fresh() {
    rm -rf "$history"/*
    cp "$data/players.before" "$data/players.db1"
    sync
}
# The median run (by wall time) of R runs of "$@" from a fresh start: "wall user system peak".
median() {
    local out=()
    for ((r = 0; r < runs; r++)); do
        fresh
        out+=("$(measure "$@")")
    done
    printf '%s\n' "${out[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}
ratio() { echo "$1 $2" | awk '{ printf "%.2f", $1 / ($2 > 0.005 ? $2 : 0.005) }'; }
mb() { echo "$1" | awk '{ printf "%.1f MB", $1 / 1e6 }'; }

printf 'Load at the start: %s; %s runs each, medians\n\n' "$(cut -d' ' -f1-3 /proc/loadavg)" "$runs"
printf '| Players | What | Wall | User | System | Peak | / export (wall) | History after |\n'
printf '|---|---|---|---|---|---|---|---|\n'
for n in $sizes; do
    "$demo" "$data" --players "$n" --teams 10 >/dev/null
    cp "$data/players.db1" "$data/players.before"
    cat "$data/players.db1" >/dev/null
    read -r ew eu es ek < <(measure "$cli" --dir "$data" export players --output "$data/players.csv")
    awk -F, 'BEGIN { OFS = "," }
        NR == 1 { for (i = 1; i <= NF; i++) if ($i == "potential") c = i; print; next }
        { $c = ($c < 255 ? $c + 1 : $c - 1); print }' "$data/players.csv" >"$data/change.csv"
    rm -f "$data/players.csv"
    row() { # what wall user system peak history
        printf '| %d | %s | %s s | %s s | %s s | %d MiB | %sx | %s |\n' "$n" "$1" "$2" "$3" "$4" \
            "$(($5 / 1024))" "$(ratio "$2" "$ew")" "$6"
    }
    row "export" "$ew" "$eu" "$es" "$ek" "-"

    read -r w u s k < <(median "$cli" --dir "$data" import players "$data/change.csv")
    row "import, every potential" "$w" "$u" "$s" "$k" "$(mb "$(historyBytes)")"
    read -r w u s k < <(measure "$cli" --dir "$data" undo)
    row "undo of the import" "$w" "$u" "$s" "$k" "$(mb "$(historyBytes)")"

    read -r w u s k < <(median "$cli" --dir "$data" set players --where "caps>=0" caps=+1)
    row "set --where caps>=0 caps=+1" "$w" "$u" "$s" "$k" "$(mb "$(historyBytes)")"

    if [[ -x "$changer" ]]; then
        outs=()
        for ((r = 0; r < runs; r++)); do
            fresh
            outs+=("$("$changer" --dir="$data" --field=caps --value=+1 2>/dev/null) $(historyBytes)")
        done
        read -r w c h < <(printf '%s\n' "${outs[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
        printf '| %d | Change N Records, caps +1 (in the window) | %s s | %s s (CPU) | | | %sx | %s |\n' \
            "$n" "$w" "$c" "$(ratio "$w" "$ew")" "$(mb "$h")"
    fi
    rm -f "$data/players.before" "$data/players.db1" "$data/change.csv"
done
