#!/usr/bin/env bash
# Runs every fuzz target briefly, with a fixed seed, over its checked-in corpus:
#   fuzz/run.sh BUILD_DIR [SECONDS_SCALE]
# BUILD_DIR is a build configured with -DVELMARO_BUILD_FUZZERS=ON. New inputs go to a scratch
# directory, never into fuzz/corpus; a finding is saved there and its path printed, so that it can
# be added to fuzz/corpus/<target>/ once the fault is fixed. Fails on any finding.
set -uo pipefail
build=$(realpath "$1")
cd "$(dirname "$0")"
scale=${2:-1}

# target  runs  max_len: the runs take a few seconds to about a minute each on one core.
targets=(
    "fuzz_number_text 1500000 64"
    "fuzz_charset     200000  1024"
    "fuzz_records     150000  1200"
    "fuzz_four_bytes  2000000 16"
    "fuzz_scanner     8000    4096"
)

work=$(mktemp -d "${TMPDIR:-/tmp}/velmaro-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

passed=0
failed=0
for entry in "${targets[@]}"; do
    read -r name runs maxlen <<<"$entry"
    runs=$((runs * scale))
    mkdir -p "$work/$name/new" "$work/$name/tmp"
    start=$SECONDS
    if TMPDIR="$work/$name/tmp" "$build/fuzz/$name" -seed=1 -runs="$runs" -max_len="$maxlen" \
        -max_total_time=$((240 * scale)) -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$work/$name/" "$work/$name/new" "corpus/$name" \
        >"$work/$name/log" 2>&1; then
        passed=$((passed + 1))
        echo "fuzz $name: passed, $(grep -o 'number_of_executed_units: *[0-9]*' "$work/$name/log" |
            grep -o '[0-9]*$') inputs in $((SECONDS - start)) s"
    else
        failed=$((failed + 1))
        echo "fuzz $name: FAILED after $((SECONDS - start)) s"
        tail -n 60 "$work/$name/log"
        for artifact in "$work/$name"/crash-* "$work/$name"/leak-* "$work/$name"/timeout-* \
            "$work/$name"/oom-*; do
            [ -e "$artifact" ] || continue
            keep="$build/fuzz/findings"
            mkdir -p "$keep"
            cp "$artifact" "$keep/$name-$(basename "$artifact")"
            echo "finding kept in $keep/$name-$(basename "$artifact")"
        done
    fi
done
echo "fuzz targets: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
