#!/usr/bin/env bash
# Takes a picture of every window of the editor under a virtual X server (Xvfb) and saves them in
# docs/screenshots/. The editor runs on generated demo data with a settings file and a save history
# of its own, so the user's settings and history are left alone.
#
#   tools/screenshots.sh [BUILD_DIRECTORY]      (default: build/screenshots)
#
# Needs: xvfb, cmake, ninja, the Qt 6 development files.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/screenshots}"
out="docs/screenshots"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMARO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target velmaro-screenshots velmaro-demo-data velmaro-cli -- -j2

# A short directory: the settings file keeps 50 bytes of it.
work="$(mktemp -d /tmp/velmaro-shots-XXXXXX)"
xvfb_pid=""
cleanup() {
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/data" "$work/config" "$work/home" "$work/share"

"$build/tools/velmaro-demo-data" "$work/data" --players 40 --teams 20 --seed 7 || true
# Without the generator's files, empty ones with their headers and one record of zero bytes.
[ -s "$work/data/players.db1" ] || head -c $((666 + 215)) /dev/zero >"$work/data/players.db1"
[ -s "$work/data/tmdata.db1" ] || head -c $((4579 + 776)) /dev/zero >"$work/data/tmdata.db1"
printf '%s' "$work/data/" | head -c 50 >"$work/config/re2vada.ini"
# Another game directory to compare with: the same files with a few players changed.
cp -r "$work/data" "$work/other"
for change in "3 caps=60 lastname=Ambrose" "7 potential=190" "12 goaltick=1 Ability=88"; do
    # shellcheck disable=SC2086
    HOME="$work/home" XDG_DATA_HOME="$work/othershare" XDG_CONFIG_HOME="$work/config" \
        "$build/src/cli/velmaro-cli" --dir "$work/other" set players $change >/dev/null
done

# A free display number.
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
    display=$((display + 1))
done
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do
    [ -e "/tmp/.X11-unix/X$display" ] && break
    sleep 0.1
done

mkdir -p "$out"
env -u WAYLAND_DISPLAY DISPLAY=":$display" QT_QPA_PLATFORM=xcb HOME="$work/home" \
    XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/share" XDG_RUNTIME_DIR="$work" \
    "$build/tools/velmaro-screenshots" "$out" "$work/other"
