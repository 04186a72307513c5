#!/usr/bin/env bash
# Measures the editor at the largest files the format allows and prints the results table.
#
#   bench/run.sh [--build DIR] [--data DIR] [--players N] [--teams M] [--repetitions R] [--keep]
#
# Builds the benchmarks (Release), writes a player file of N players (default 9,988,292, about
# 2.1 GB) and a team file of M teams (default 2,767,339, about 2.1 GB) with velmaro-demo-data into
# the data directory (default /tmp/velmaro-bench-<uid>), marks the last record of each so that a
# search finds it there and nowhere else, reads both files once so that they are in the page
# cache, runs bench/velmaro-bench-records and bench/velmaro-bench-editor R times each (default 5)
# and the two start-up programs under Xvfb with hyperfine, and prints the table (medians) with
# the machine it ran on. The files are deleted at the end unless --keep is given; a smaller
# count is used, and said, when the disk or the memory has no room for the full size.
#
# Not run in CI (CI only builds bench/). It takes about ten minutes on two cores.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
data=/tmp/velmaro-bench-$(id -u)
players=9988292
teams=2767339
repetitions=5
keep=0
while [ $# -gt 0 ]; do
    case $1 in
    --build) build=$2; shift 2 ;;
    --data) data=$2; shift 2 ;;
    --players) players=$2; shift 2 ;;
    --teams) teams=$2; shift 2 ;;
    --repetitions) repetitions=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--build DIR] [--data DIR] [--players N] [--teams M] [--repetitions R] [--keep]" >&2; exit 2 ;;
    esac
done

say() { echo "== $*" >&2; }

# What the run needs beyond the build: hyperfine, Xvfb, python3.
"$root/scripts/install-deps.sh" test
missing=()
for p in hyperfine xvfb python3; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

say "build ($build, Release)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMARO_BUILD_BENCH=ON >&2
cmake --build "$build" --target velmaro-demo-data velmaro-bench-records velmaro-bench-editor \
    velmaro-startup-editor velmaro-startup-minimal >&2

# Room for the files on the disk and in the page cache, with 1 GiB to spare on each.
mkdir -p "$data"
out=$data/results
mkdir -p "$out"
rm -f "$data/players.db1" "$data/tmdata.db1"
playerBytes() { echo $((666 + $1 * 215)); }
teamBytes() { echo $((4579 + $1 * 776)); }
spare=$((1 << 30))
disk=$(df --output=avail -B1 "$data" | tail -n 1)
memory=$(($(awk '/MemAvailable/ { print $2 }' /proc/meminfo) * 1024))
room=$((disk < memory ? disk : memory))
note=""
need=$(($(playerBytes "$players") + $(teamBytes "$teams") + spare))
if [ "$need" -gt "$room" ]; then
    scale=$(python3 -c "print(($room - $spare) / ($need - $spare))")
    players=$(python3 -c "print(int($players * $scale))")
    teams=$(python3 -c "print(int($teams * $scale))")
    note="Only $((room >> 20)) MiB free on the disk or in memory: the files were cut to $players players and $teams teams."
    say "$note"
fi

say "data files in $data ($players players, $teams teams)"
"$build/tools/velmaro-demo-data" "$data" --players "$players" --teams "$teams" --seed 7 >&2
# The last record of each file begins its first name (long team name) with "Needle".
mark() { printf 'Needle\0' | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
mark "$data/players.db1" $((666 + (players - 1) * 215 + 4))
mark "$data/tmdata.db1" $((4579 + (teams - 1) * 776 + 4))
cat "$data/players.db1" "$data/tmdata.db1" >/dev/null

files=(--players="$data/players.db1" --teams="$data/tmdata.db1")
runs=(--benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true
    --benchmark_out_format=json)

loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
echo "start $(loadavg)" >"$out/load.txt"

say "record benchmarks"
"$build/bench/velmaro-bench-records" "${files[@]}" "${runs[@]}" \
    --benchmark_out="$out/records.json" >&2
echo "after records $(loadavg)" >>"$out/load.txt"

say "editor benchmarks (offscreen)"
env -u DISPLAY QT_QPA_PLATFORM=offscreen "$build/bench/velmaro-bench-editor" "${files[@]}" \
    "${runs[@]}" --benchmark_out="$out/editor.json" >&2
echo "after editor $(loadavg)" >>"$out/load.txt"

say "start-up under Xvfb"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# Rounds of both programs in turn, so that a change in the machine's load meets both alike.
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" env QT_QPA_PLATFORM=xcb HOME="$home" \
    XDG_CONFIG_HOME="$home/.config" bash -c '
    for round in 1 2 3 4 5; do
        hyperfine -N --warmup 2 --runs 10 --export-json "$1/startup-$round.json" "$2" "$3" \
            >/dev/null || exit 1
    done' startup "$out" "$build/bench/velmaro-startup-minimal" \
    "$build/bench/velmaro-startup-editor"
echo "after start-up $(loadavg)" >>"$out/load.txt"

python3 "$root/bench/report.py" "$out" "$note"

if [ "$keep" -eq 0 ]; then
    rm -f "$data/players.db1" "$data/tmdata.db1"
fi
