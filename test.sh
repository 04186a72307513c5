#!/usr/bin/env bash
# Installs what is missing (what ./start.sh needs and what the tests need), then builds and tests
# in four passes:
#   1. the normal build (with the benchmarks) and every test;
#   2. every test again, built with AddressSanitizer and UndefinedBehaviorSanitizer (any finding
#      fails the test that meets it);
#   3. the libFuzzer targets of fuzz/ (built with clang), each run briefly with a fixed seed over
#      its checked-in corpus;
#   4. the Windows build (MinGW-w64, CMake preset "mingw", Qt built from Debian's source and
#      cached), its tests, a scenario of velmaro-cli.exe and the Windows ZIP, run under Wine.
# A pass whose build fails stops the run; failing tests do not, so every pass reports. The last
# line is "N passed, N failed" over all passes; the exit status is non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh test || exit 1

passed=0
failed=0
summary=()

finish() {
    echo
    echo "== summary"
    printf '%s\n' "${summary[@]}"
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ] && exit 0
    exit 1
}

# build NAME DIR CMAKE-ARGS...: configures and builds; a failure ends the run.
build() {
    local name=$1 dir=$2
    shift 2
    echo "== $name: configure and build ($dir)"
    if ! cmake -S . -B "$dir" -G Ninja "$@" || ! cmake --build "$dir"; then
        failed=$((failed + 1))
        summary+=("$name: build FAILED")
        finish
    fi
}

# run_ctest NAME DIR: runs the tests and adds their counts from ctest's summary line.
run_ctest() {
    local name=$1 dir=$2 log line total bad
    log=$(mktemp)
    echo "== $name: tests"
    ctest --test-dir "$dir" --output-on-failure 2>&1 | tee "$log"
    line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
    rm -f "$log"
    if [ -z "$line" ]; then
        failed=$((failed + 1))
        summary+=("$name: ctest gave no summary")
        return
    fi
    bad=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
    summary+=("$name: $((total - bad)) passed, $bad failed")
}

# 1. Normal build and tests.
build "normal build" build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMARO_BUILD_BENCH=ON
run_ctest "normal build" build/test

# 2. The same tests with the sanitizers. -O1 -g1 keeps the build quick and the reports readable.
# The sanitizers stop the process at the first finding, and leaks count as findings.
build "sanitizer build" build/asan -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" \
    -DVELMARO_SANITIZE=ON
ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    run_ctest "sanitizer build" build/asan

# 3. Fuzz targets: clang with libFuzzer, only the Qt-free record code.
build "fuzz targets" build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DVELMARO_BUILD_GUI=OFF -DVELMARO_BUILD_TESTS=OFF -DVELMARO_SANITIZE=ON \
    -DVELMARO_BUILD_FUZZERS=ON
echo "== fuzz targets: runs"
fuzzlog=$(mktemp)
fuzz/run.sh build/fuzz 2>&1 | tee "$fuzzlog"
line=$(grep -E '^fuzz targets: [0-9]+ passed, [0-9]+ failed' "$fuzzlog" | tail -n 1)
rm -f "$fuzzlog"
if [ -z "$line" ]; then
    failed=$((failed + 1))
    summary+=("fuzz targets: run.sh gave no summary")
else
    read -r fp ff < <(sed -E 's/.* ([0-9]+) passed, ([0-9]+) failed.*/\1 \2/' <<<"$line")
    passed=$((passed + fp))
    failed=$((failed + ff))
    summary+=("$line")
fi

# 4. Windows: Qt for MinGW-w64 built from Debian's qt6-base source (scripts/build-qt-mingw.sh; a
# cached build is used when its key matches), then the whole program, velmaro-editor.exe and
# velmaro-cli.exe, cross-built and tested under Wine (ctest puts wine before each program): the
# Qt-free tests, the GUI tests (headless on the "minimal" plugin; those that need windows that take
# the focus on an Xvfb of this run), the CLI scenario against the Linux tool of pass 1, and the
# Windows ZIP unpacked into a fresh prefix. The tests' prefix is made anew once per run.
echo "== windows build (wine): Qt for MinGW-w64"
if ! qt=$(scripts/build-qt-mingw.sh); then
    failed=$((failed + 1))
    summary+=("windows build (wine): Qt for MinGW-w64 FAILED")
    finish
fi
xvfbLog=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$xvfbLog" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null' EXIT
for _ in $(seq 50); do [ -s "$xvfbLog" ] && break; sleep 0.1; done
display=":$(head -n 1 "$xvfbLog")"
rm -f "$xvfbLog"
rm -rf build/mingw/wineprefix
build "windows build (wine)" build/mingw --preset mingw -DVELMARO_QT_MINGW="$qt" \
    -DVELMARO_NATIVE_BUILD_DIR="$PWD/build/test" -DVELMARO_WINE_DISPLAY="$display"
if ! scripts/package-windows.sh build/mingw; then
    failed=$((failed + 1))
    summary+=("windows build (wine): the ZIP FAILED")
fi
WINEDEBUG=-all run_ctest "windows build (wine)" build/mingw
kill "$xvfb" 2>/dev/null

finish
