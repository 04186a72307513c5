#!/usr/bin/env bash
# Takes a picture of every window of the editor under a virtual X server (Xvfb) and saves them in
# docs/screenshots/. The editor runs on generated demo data with a settings file and a save history
# of its own, so the user's settings and history are left alone.
#
#   tools/screenshots.sh [BUILD_DIRECTORY]        configure and build there (default:
#                                                 build/screenshots), then take the pictures
#   tools/screenshots.sh --built BUILD_DIRECTORY  the programs built there already (the test
#                                                 build has them)
#   --out DIRECTORY                               where the pictures go (default docs/screenshots)
#   --display N                                   the X display to start Xvfb on (default: the
#                                                 first free one from 99 on)
#
# Needs: xvfb, cmake, ninja, the Qt 6 development files. The test tools_screenshots runs it with
# --built, so that it keeps working.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/screenshots
built=0
out=docs/screenshots
display=""
while [ $# -gt 0 ]; do
    case $1 in
    --built) build=$2; built=1; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --display) display=$2; shift 2 ;;
    -*)
        echo "usage: $0 [BUILD_DIRECTORY | --built BUILD_DIRECTORY] [--out DIRECTORY] [--display N]" >&2
        exit 2
        ;;
    *) build=$1; shift ;;
    esac
done

if [ "$built" -eq 0 ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMARO_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" --target velmaro-screenshots velmaro-demo-data velmaro-cli -- -j2
fi

# A short directory: the settings file keeps 50 bytes of it.
work="$(mktemp -d /tmp/velmaro-shots-XXXXXX)"
xvfb_pid=""
cleanup() {
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/data" "$work/config" "$work/home" "$work/share"

"$build/tools/velmaro-demo-data" "$work/data" --players 40 --teams 20 --seed 7 >/dev/null
printf '%s' "$work/data/" | head -c 50 >"$work/config/re2vada.ini"
# Another game directory to compare with: the same files with a few players changed.
cp -r "$work/data" "$work/other"
for change in "3 caps=60 lastname=Ambrose" "7 potential=190" "12 goaltick=1 Ability=88"; do
    # shellcheck disable=SC2086
    HOME="$work/home" XDG_DATA_HOME="$work/othershare" XDG_CONFIG_HOME="$work/config" \
        "$build/src/cli/velmaro-cli" --dir "$work/other" set players $change >/dev/null
done

# shellcheck source=tools/xvfb.sh
. tools/xvfb.sh
start_xvfb "$display" 1024x768x24 "$work/xvfb.log"
display=$xvfb_display

mkdir -p "$out"
env -u WAYLAND_DISPLAY DISPLAY=":$display" QT_QPA_PLATFORM=xcb HOME="$work/home" \
    XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/share" XDG_RUNTIME_DIR="$work" \
    "$build/tools/velmaro-screenshots" "$out" "$work/other"
