#!/usr/bin/env bash
# velmaro-cli check of both data files against reading them with `dd bs=1M` in the same run, at
# the largest files the format allows (9,988,293 players, 2,767,370 teams) and at 10x steps below:
# on demo data the check finds clean, on the same data with flaws of every rule, and on clean data
# checked for a season no player's age fits (a finding in every player record).
#
#   bench/check.sh [--build DIR] [--data DIR] [--runs R] [--steps N] [--keep]
#
# Defaults: build in build/bench-cli (Release), data in a temporary directory (4.3 GB at the
# largest size, deleted at the end unless --keep), 3 runs (medians), 4 sizes (the largest and
# three 10x steps below). The files are read once before the runs so that they are in the page
# cache; dd and check then take turns. Peak memory is the resident set of /usr/bin/time (%M).
# The findings go to /dev/null; the save history to a temporary XDG_DATA_HOME (a check writes
# nothing, but opening a data file looks for a change to put back).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/bench-cli
data=""
runs=3
steps=4
keep=0
while [[ $# -gt 0 ]]; do
    case "$1" in
    --build) build=$2; shift 2 ;;
    --data) data=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --steps) steps=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "bench/check.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMARO_BUILD_TESTS=OFF \
    -DVELMARO_BUILD_GUI=OFF >/dev/null
cmake --build "$build" --target velmaro-cli velmaro-demo-data >/dev/null
cli="$build/src/cli/velmaro-cli"
demo="$build/tools/velmaro-demo-data"

made_data=0
if [[ -z "$data" ]]; then
    data=$(mktemp -d)
    made_data=1
fi
mkdir -p "$data"
history=$(mktemp -d)
cleanup() {
    rm -rf "$history"
    if [[ $keep -eq 0 ]]; then
        rm -f "$data/players.db1" "$data/tmdata.db1"
        if [[ $made_data -eq 1 ]]; then
            rmdir "$data" 2>/dev/null || true
        fi
    fi
}
trap cleanup EXIT
export XDG_DATA_HOME="$history"

. bench/timing.sh
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { echo "scale=2; $1 / ($2 + 0.0001)" | bc -l; }

printf 'velmaro-cli check against dd bs=1M of both files; medians of %d runs; %s cores; load at the start: %s\n\n' \
    "$runs" "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '| Players | Teams | Data | Findings | dd, wall | check, wall (CPU) | Ratio, wall | check, peak memory |\n'
printf '|---|---|---|---|---|---|---|---|\n'
players=9988293
teams=2767370
for ((step = 0; step < steps; step++)); do
    flaws=$((teams / 200 < 100 ? (teams / 200 > 1 ? teams / 200 : 1) : 100))
    for kind in clean flaws season; do
        case $kind in
        clean) made=0 what="clean" extra=() ;;
        flaws) made=$flaws what="$flaws flaws of each rule" extra=() ;;
        season) made=0 what="clean, --season 1970" extra=(--season 1970) ;;
        esac
        if [[ $kind != season ]]; then
            "$demo" "$data" --players "$players" --teams "$teams" --flaws "$made" >/dev/null
            cat "$data/players.db1" "$data/tmdata.db1" >/dev/null
        fi
        dd_wall=() check_wall=() check_cpu=() peak=0
        for ((i = 0; i < runs; i++)); do
            start=$(date +%s.%N)
            dd if="$data/tmdata.db1" of=/dev/null bs=1M status=none
            dd if="$data/players.db1" of=/dev/null bs=1M status=none
            end=$(date +%s.%N)
            dd_wall+=("$(echo "$end - $start" | bc -l)")
            read -r w c k < <(timed "$cli" --dir "$data" check "${extra[@]}")
            check_wall+=("$w") check_cpu+=("$c")
            ((k > peak)) && peak=$k
        done
        findings=$("$cli" --dir "$data" check --format csv "${extra[@]}" 2>/dev/null |
            tail -n +2 | wc -l || true)
        dw=$(printf '%s\n' "${dd_wall[@]}" | median)
        cw=$(printf '%s\n' "${check_wall[@]}" | median)
        cc=$(printf '%s\n' "${check_cpu[@]}" | median)
        printf '| %d | %d | %s | %d | %.2f s | %.2f s (%.2f s) | %.2fx | %.1f MiB |\n' \
            "$players" "$teams" "$what" "$findings" "$dw" "$cw" "$cc" "$(ratio "$cw" "$dw")" \
            "$(echo "$peak / 1024" | bc -l)"
    done
    players=$((players / 10))
    teams=$((teams / 10))
done
printf '\nTargets: check <= 2x the dd of both files, whatever the number of findings; memory <= 300 MiB.\n'
