#!/usr/bin/env bash
# The editor's start-up against a minimal Qt Widgets program built the same way, in one run.
#
#   bench/startup.sh [--build DIR] [--runs N] [--display N] [--jobs N]
#
# Builds the two start-up probes (Release, DIR default build/bench), starts Xvfb, and runs each
# probe N times (default 40, after 5 runs each to warm the caches), taking turns, so that a change
# in the machine's load meets both alike. Each run is timed from outside, from the start of the
# process to its end: the probe ends once its first window has been shown, painted and synced with
# the X server (bench/startup/firstwindow.h). Prints the medians and their ratio, and beside them
# the ratio of the CPU time the two took (less disturbed when other programs share the machine).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
runs=40
display=""
jobs=$(nproc)
while [ $# -gt 0 ]; do
    case $1 in
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --display) display=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--runs N] [--display N] [--jobs N]" >&2; exit 2 ;;
    esac
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMARO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target velmaro-startup-editor velmaro-startup-minimal -- -j"$jobs" >/dev/null

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=tools/xvfb.sh
. "$root/tools/xvfb.sh"
start_xvfb "$display" 1280x1024x24 "$work/xvfb.log"
display=$xvfb_display

# A home of its own: no settings or history of the user's is read.
mkdir -p "$work/home/.config" "$work/home/.local/share"
env -u WAYLAND_DISPLAY DISPLAY=":$display" QT_QPA_PLATFORM=xcb HOME="$work/home" \
    XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
    XDG_RUNTIME_DIR="$work" python3 - "$runs" "$build/bench/velmaro-startup-minimal" \
    "$build/bench/velmaro-startup-editor" <<'PY'
import os, statistics, subprocess, sys, time
runs = int(sys.argv[1])
programs = {"minimal": sys.argv[2], "editor": sys.argv[3]}
wall = {name: [] for name in programs}
cpu = {name: [] for name in programs}
for turn in range(5 + runs):
    for name, path in programs.items():
        start = time.perf_counter()
        child = subprocess.Popen([path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        elapsed = time.perf_counter() - start
        if status != 0:
            sys.exit(f"{path} ended with status {status}")
        if turn >= 5:
            wall[name].append(elapsed)
            cpu[name].append(usage.ru_utime + usage.ru_stime)
median = {name: statistics.median(t) for name, t in wall.items()}
cpuMedian = {name: statistics.median(t) for name, t in cpu.items()}
for name, t in wall.items():
    print(f"{name:8} median {median[name] * 1000:7.2f} ms  (fastest {min(t) * 1000:.2f} ms, "
          f"slowest {max(t) * 1000:.2f} ms; CPU {cpuMedian[name] * 1000:.1f} ms; {len(t)} runs)")
print(f"ratio    {median['editor'] / median['minimal']:.2f}x the minimal program's start-up "
      f"(fastest runs {min(wall['editor']) / min(wall['minimal']):.2f}x, "
      f"CPU time {cpuMedian['editor'] / cpuMedian['minimal']:.2f}x)")
PY
