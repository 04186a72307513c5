#!/usr/bin/env bash
# velmaro-cli on a large player file: export time against `cat` of the CSV it wrote (from the page
# cache to /dev/null), the export's peak memory above the tool's idle size, `find` of texts that
# match many records against one that matches none, and the import of a CSV (the whole export) in
# which 1 % of the rows change one cell.
#
#   bench/cli.sh [--players N] [--build DIR] [--data DIR] [--runs R] [--keep]
#
# Defaults: 1,000,000 players, build in build/bench-cli (Release), data in a temporary directory
# that is deleted at the end unless --keep. The save history of the import goes to a temporary
# XDG_DATA_HOME, never to the user's.
set -euo pipefail
cd "$(dirname "$0")/.."

players=1000000
build=build/bench-cli
data=""
runs=3
keep=0
while [[ $# -gt 0 ]]; do
    case "$1" in
    --players) players=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --data) data=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "bench/cli.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMARO_BUILD_TESTS=OFF \
    -DVELMARO_BUILD_GUI=OFF >/dev/null
cmake --build "$build" --target velmaro-cli velmaro-demo-data >/dev/null
cli="$build/src/cli/velmaro-cli"

if [[ -z "$data" ]]; then
    data=$(mktemp -d)
fi
mkdir -p "$data"
history=$(mktemp -d)
cleanup() {
    rm -rf "$history"
    if [[ $keep -eq 0 ]]; then
        rm -f "$data/players.db1" "$data/tmdata.db1" "$data/players.csv" "$data/change.csv" "$data/players.before"
    fi
}
trap cleanup EXIT
export XDG_DATA_HOME="$history"

"$build/tools/velmaro-demo-data" "$data" --players "$players" --teams 10 >/dev/null
cat "$data/players.db1" >/dev/null

# The median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Peak resident set size (KiB) of the idle tool: its help text.
idle_kib=$(/usr/bin/time -f %M "$cli" --help 2>&1 >/dev/null | tail -1)

# Each run prints "wall-seconds cpu-seconds peak-KiB"; wall time suffers most when other programs
# share the machine, so the CPU time (user + system) is reported beside it.
. bench/timing.sh

export_wall=() export_cpu=() export_kib=0
for ((i = 0; i < runs; i++)); do
    read -r w c k < <(timed "$cli" --dir "$data" export players --output "$data/players.csv")
    export_wall+=("$w") export_cpu+=("$c")
    ((k > export_kib)) && export_kib=$k
done
cat_wall=() cat_cpu=()
for ((i = 0; i < runs; i++)); do
    read -r w c k < <(timed cat "$data/players.csv")
    cat_wall+=("$w") cat_cpu+=("$c")
done

# find: a text no player has, one that about a third of the generated players' names begin with
# ("m"), and the empty text, which every record matches; each lists its records in one pass.
find_wall=() find_cpu=()
for text in zzqx m ""; do
    walls=() cpus=()
    for ((i = 0; i < runs; i++)); do
        read -r w c k < <(timed "$cli" --dir "$data" find players "$text")
        walls+=("$w") cpus+=("$c")
    done
    find_wall+=("$(printf '%s\n' "${walls[@]}" | median)")
    find_cpu+=("$(printf '%s\n' "${cpus[@]}" | median)")
done
find_counts=("$("$cli" --dir "$data" find players m | wc -l)" "$("$cli" --dir "$data" find players "" | wc -l)")

# 1 % of the rows get another number of caps (column of `caps` taken from the header).
awk -F, 'BEGIN { OFS = "," }
    NR == 1 { for (i = 1; i <= NF; i++) if ($i == "caps") c = i; print; next }
    (NR - 2) % 100 == 0 { $c = ($c + 1) % 256 }
    { print }' "$data/players.csv" >"$data/change.csv"
expected=$(( (players + 99) / 100 ))

cp "$data/players.db1" "$data/players.before"
import_said=$("$cli" --dir "$data" import players "$data/change.csv" --dry-run | tail -1)
read -r import_wall import_cpu import_kib < <(timed "$cli" --dir "$data" import players "$data/change.csv")
changed_bytes=$( (cmp -l "$data/players.db1" "$data/players.before" || true) | wc -l)
rm -f "$data/players.before"

size=$(stat -c %s "$data/players.db1")
csv_size=$(stat -c %s "$data/players.csv")
ew=$(printf '%s\n' "${export_wall[@]}" | median)
ec=$(printf '%s\n' "${export_cpu[@]}" | median)
cw=$(printf '%s\n' "${cat_wall[@]}" | median)
cc=$(printf '%s\n' "${cat_cpu[@]}" | median)
ratio() { echo "scale=1; $1 / ($2 + 0.0001)" | bc -l; }
printf 'Players: %d (players.db1 %d bytes, CSV %d bytes); medians of %d runs; load: %s\n' \
    "$players" "$size" "$csv_size" "$runs" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '| What | Wall (CPU) | Compared with, wall (CPU) | Ratio wall (CPU) | Target |\n|---|---|---|---|---|\n'
printf '| Export to CSV | %s s (%s s) | cat of the CSV to /dev/null: %s s (%s s) | %sx (%sx) | <= 10x |\n' \
    "$ew" "$ec" "$cw" "$cc" "$(ratio "$ew" "$cw")" "$(ratio "$ec" "$cc")"
printf '| Export peak memory | %.1f MiB above idle | idle tool: %.1f MiB | | <= 64 MiB |\n' \
    "$(echo "($export_kib - $idle_kib) / 1024" | bc -l)" "$(echo "$idle_kib / 1024" | bc -l)"
printf '| Import of the whole CSV, 1 %% of rows changed (%d records) | %s s (%s s) | export: %s s (%s s) | %sx (%sx) | <= 3x |\n' \
    "$expected" "$import_wall" "$import_cpu" "$ew" "$ec" "$(ratio "$import_wall" "$ew")" \
    "$(ratio "$import_cpu" "$ec")"
printf '| Import peak memory | %.1f MiB above idle | | | |\n' \
    "$(echo "($import_kib - $idle_kib) / 1024" | bc -l)"
printf '| find players, no match | %s s (%s s) | | | |\n' "${find_wall[0]}" "${find_cpu[0]}"
printf '| find players m (%d records) | %s s (%s s) | no match: %s s (%s s) | %sx (%sx) | <= 1.5x |\n' \
    "${find_counts[0]}" "${find_wall[1]}" "${find_cpu[1]}" "${find_wall[0]}" "${find_cpu[0]}" \
    "$(ratio "${find_wall[1]}" "${find_wall[0]}")" "$(ratio "${find_cpu[1]}" "${find_cpu[0]}")"
printf '| find players "" (every record, %d) | %s s (%s s) | no match: %s s (%s s) | %sx (%sx) | <= 1.5x |\n' \
    "${find_counts[1]}" "${find_wall[2]}" "${find_cpu[2]}" "${find_wall[0]}" "${find_cpu[0]}" \
    "$(ratio "${find_wall[2]}" "${find_wall[0]}")" "$(ratio "${find_cpu[2]}" "${find_cpu[0]}")"
printf 'Dry run said: %s\n' "$import_said"
printf 'Bytes that differ after the import: %d (one caps byte per changed record: %d)\n' \
    "$changed_bytes" "$expected"
