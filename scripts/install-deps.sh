#!/usr/bin/env bash
# Installs what is missing on Debian (12 or later), and says what before it does.
#   scripts/install-deps.sh run    what building and running the editor needs (./start.sh)
#   scripts/install-deps.sh test   that, and what the tests, the sanitizer and fuzzing builds and
#                                  the Windows build under Wine need (./test.sh)
set -euo pipefail

# Building and running: a compiler, CMake and Ninja, Qt 6 Widgets and the fonts the screens were
# drawn for.
run_packages=(
    build-essential cmake ninja-build
    qt6-base-dev qt6-base-dev-tools libgl-dev
    fonts-liberation fonts-dejavu-core
)
# Testing, beside the above. Add a test's needs here, never above: ./start.sh stays light.
test_packages=(
    clang-format
    xvfb x11-apps imagemagick xdotool
    libbenchmark-dev
    clang libclang-rt-dev llvm
    fiu-utils libfiu-dev
    lintian bash-completion appstream
    doctest-dev
    g++-mingw-w64-x86-64-posix wine64
    libreoffice-calc-nogui
)

case "${1:-}" in
run) packages=("${run_packages[@]}") ;;
test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
*)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing with apt-get: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
