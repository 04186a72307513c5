#!/usr/bin/env bash
# velmaro-cli diff and set --where on large player files:
#  - diff of two player files that differ in 1 % of their records (spread over the whole file),
#    against one plain read of both files (`cat a b >/dev/null`, both in the page cache);
#  - set --where with a condition that every record meets, changing one column of every record,
#    against an export of the same file, with the peak memory of each.
#
#   bench/exchange.sh [--players N] [--set-players "M ..."] [--build DIR] [--data DIR] [--runs R]
#
# Defaults: the largest players file (9,988,292 players) for diff, 1,000,000 players for set
# (give --set-players "1000000 9988292" for the largest too: about a minute more), build in build/bench-cli (Release), data in a temporary directory that is deleted at the end.
# The save history goes to a temporary XDG_DATA_HOME, never to the user's.
set -euo pipefail
cd "$(dirname "$0")/.."

players=9988292
set_sizes="1000000"
build=build/bench-cli
data=""
runs=3
while [[ $# -gt 0 ]]; do
    case "$1" in
    --players) players=$2; shift 2 ;;
    --set-players) set_sizes=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --data) data=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "bench/exchange.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMARO_BUILD_TESTS=OFF \
    -DVELMARO_BUILD_GUI=OFF >/dev/null
cmake --build "$build" -j2 --target velmaro-cli velmaro-demo-data >/dev/null
cli="$build/src/cli/velmaro-cli"

[[ -n "$data" ]] || data=$(mktemp -d)
mkdir -p "$data/a" "$data/b" "$data/s"
history=$(mktemp -d)
trap 'rm -rf "$history" "$data/a" "$data/b" "$data/s"' EXIT
export XDG_DATA_HOME="$history"

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
. bench/timing.sh
ratio() { echo "scale=2; $1 / ($2 + 0.0001)" | bc -l; }
mib() { echo "scale=0; $1 / 1024" | bc -l; }

printf 'Load at the start: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"

# --- diff ------------------------------------------------------------------------------------
"$build/tools/velmaro-demo-data" "$data/a" --players "$players" --teams 10 >/dev/null
cp "$data/a/players.db1" "$data/a/tmdata.db1" "$data/b/"
# 1 % of the records of b get one more cap: every 100th record, through an import of the tool.
"$cli" --dir "$data/a" export players --output "$data/a.csv"
awk -F, 'BEGIN { OFS = "," }
    NR == 1 { for (i = 1; i <= NF; i++) if ($i == "caps") c = i; print "record,caps"; next }
    (NR - 2) % 100 == 0 { print $1, ($c + 1) % 256 }' "$data/a.csv" >"$data/change.csv"
rm -f "$data/a.csv"
"$cli" --dir "$data/b" import players "$data/change.csv" >/dev/null
rm -rf "$history"/*
cat "$data/a/players.db1" "$data/b/players.db1" >/dev/null

cat_wall=() cat_cpu=() diff_wall=() diff_cpu=() diff_kib=0
for ((i = 0; i < runs; i++)); do
    read -r w c k < <(timed sh -c 'cat "$1" "$2" >/dev/null' sh "$data/a/players.db1" "$data/b/players.db1")
    cat_wall+=("$w") cat_cpu+=("$c")
    read -r w c k < <(timed "$cli" --dir "$data/a" diff "$data/b" players --output "$data/diff.csv")
    diff_wall+=("$w") diff_cpu+=("$c")
    ((k > diff_kib)) && diff_kib=$k
done
said=$("$cli" --dir "$data/a" diff "$data/b" players --output "$data/diff.csv" 2>&1)
rows=$(($(wc -l <"$data/diff.csv") - 1))
rm -f "$data/diff.csv" "$data/change.csv"
cw=$(printf '%s\n' "${cat_wall[@]}" | median)
cc=$(printf '%s\n' "${cat_cpu[@]}" | median)
dw=$(printf '%s\n' "${diff_wall[@]}" | median)
dc=$(printf '%s\n' "${diff_cpu[@]}" | median)
size=$(stat -c %s "$data/a/players.db1")
rm -f "$data/b/players.db1"

printf '\nPlayers: %d (players.db1 %d bytes, twice); medians of %d runs\n' "$players" "$size" "$runs"
printf '| What | Wall (CPU) | Compared with, wall (CPU) | Ratio wall (CPU) | Target |\n|---|---|---|---|---|\n'
printf '| diff, 1 %% of the records differ (%d rows) | %s s (%s s) | cat of both files: %s s (%s s) | %sx (%sx) | <= 2x |\n' \
    "$rows" "$dw" "$dc" "$cw" "$cc" "$(ratio "$dw" "$cw")" "$(ratio "$dc" "$cc")"
printf '| diff peak memory | %s MiB | | | |\n' "$(mib "$diff_kib")"
printf 'diff said: %s\n' "$said"

# --- set --where on every record ---------------------------------------------------------------
printf '\n| Players (all changed) | set --where wall (CPU) | of it in flushes | Peak memory | Export wall (CPU) | set / export | (set - flushes) / export | History bytes |\n|---|---|---|---|---|---|---|---|\n'
for n in $set_sizes; do
    rm -rf "$history"/*
    if [[ $n -eq $players ]]; then
        mv "$data/a/players.db1" "$data/s/players.db1"
    else
        "$build/tools/velmaro-demo-data" "$data/s" --players "$n" --teams 10 >/dev/null
    fi
    cat "$data/s/players.db1" >/dev/null
    read -r ew ec _ < <(timed "$cli" --dir "$data/s" export players --output "$data/s.csv")
    rm -f "$data/s.csv"
    # caps is at most 120 in the demo files: +1 is never refused, and every record changes.
    # Timed as it runs (after sync, so that it does not wait for the files just made); tracing
    # slows it, so its flushes are timed in a second, traced run: set caps=-1 back.
    sync
    read -r sw sc sk < <(timed "$cli" --dir "$data/s" set players --where "caps>=0" caps=+1)
    hist=$(du -b "$history"/velmaro-editor/*.history | awk '{ s += $1 } END { printf "%.0f", s }')
    sync
    read -r _ _ _ sf < <(timedWithFlushes "$cli" --dir "$data/s" set players --where "caps>=1" caps=-1)
    printf '| %d | %s s (%s s) | %s s | %s MiB | %s s (%s s) | %sx (%sx) | %sx | %s |\n' \
        "$n" "$sw" "$sc" "$sf" "$(mib "$sk")" "$ew" "$ec" "$(ratio "$sw" "$ew")" "$(ratio "$sc" "$ec")" \
        "$(ratio "$(echo "$sw - $sf" | bc -l)" "$ew")" "$hist"
    rm -f "$data/s/players.db1"
done
