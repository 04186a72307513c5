#!/usr/bin/env bash
# velmaro-cli importing a CSV in which every record changes one column, and undoing it, at 10x
# steps of the file's size, so that a cost growing faster than the work shows:
#
#   bench/import.sh [--sizes "10000 100000 1000000"] [--build DIR] [--data DIR]
#
# For each size: a demo players file of that many players, its export, the export with every
# row's caps changed; then the import's and the undo's wall and CPU time and peak memory, beside
# the export's time. The save history goes to a temporary XDG_DATA_HOME, never to the user's.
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
    *) echo "bench/import.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMARO_BUILD_TESTS=OFF \
    -DVELMARO_BUILD_GUI=OFF >/dev/null
cmake --build "$build" --target velmaro-cli velmaro-demo-data >/dev/null
cli="$build/src/cli/velmaro-cli"

[[ -n "$data" ]] || data=$(mktemp -d)
mkdir -p "$data"
history=$(mktemp -d)
trap 'rm -rf "$history"; rm -f "$data"/players.db1 "$data"/players.before "$data"/tmdata.db1 "$data"/*.csv' EXIT
export XDG_DATA_HOME="$history"

. bench/timing.sh

printf 'Load at the start: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '| Players (all changed) | Export wall (CPU) | Import wall (CPU) | of it in flushes | Import / export | (import - flushes) / export | Import peak | Undo wall (CPU) | Undo peak | History bytes per record |\n'
printf '|---|---|---|---|---|---|---|---|---|---|\n'
for n in $sizes; do
    rm -rf "$history"/*
    "$build/tools/velmaro-demo-data" "$data" --players "$n" --teams 10 >/dev/null
    cat "$data/players.db1" >/dev/null
    read -r ew ec _ < <(timed "$cli" --dir "$data" export players --output "$data/players.csv")
    awk -F, 'BEGIN { OFS = "," }
        NR == 1 { for (i = 1; i <= NF; i++) if ($i == "caps") c = i; print; next }
        { $c = ($c + 1) % 256; print }' "$data/players.csv" >"$data/change.csv"
    # The files just made go to the disk first, so that the import does not wait for them.
    sync
    cp "$data/players.db1" "$data/players.before"
    # Timed as it runs, three times from the same start (the median by wall time: the time the
    # system takes to allocate the history's pages varies from run to run here); tracing it for
    # its flushes slows it (by a third at 1,000,000 players here), so the flushes are timed in a
    # further, traced run from the same start.
    runs=()
    for _ in 1 2 3; do
        rm -rf "$history"/*
        cp "$data/players.before" "$data/players.db1"
        sync
        runs+=("$(timed "$cli" --dir "$data" import players "$data/change.csv")")
    done
    read -r iw ic ik < <(printf '%s\n' "${runs[@]}" | sort -n | sed -n 2p)
    hist=$(du -b "$history"/velmaro-editor/*.history | awk '{ s += $1 } END { printf "%.0f", s }')
    read -r uw uc uk < <(timed "$cli" --dir "$data" undo)
    rm -rf "$history"/*
    cp "$data/players.before" "$data/players.db1"
    sync
    read -r _ _ _ iflush < <(timedWithFlushes "$cli" --dir "$data" import players "$data/change.csv")
    rm -f "$data/players.before"
    printf '| %d | %s s (%s s) | %s s (%s s) | %s s | %.1fx | %.1fx | %.0f MiB | %s s (%s s) | %.0f MiB | %.0f |\n' \
        "$n" "$ew" "$ec" "$iw" "$ic" "$iflush" "$(echo "$iw / ($ew + 0.001)" | bc -l)" \
        "$(echo "($iw - $iflush) / ($ew + 0.001)" | bc -l)" \
        "$(echo "$ik / 1024" | bc -l)" "$uw" "$uc" "$(echo "$uk / 1024" | bc -l)" \
        "$(echo "$hist / $n" | bc -l)"
done
