#!/usr/bin/env bash
# Builds the Debian package of a build directory with CPack into a directory of its own, checks
# that it holds the manual pages, the bash completion, the copyright file and the changelog, and
# runs lintian over it: any error or warning fails.
#   lintian.sh CPACK BUILD-DIR
set -uo pipefail
cpack=$1 build=$2

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1; then
    cat "$out/cpack.log"
    echo "FAIL: cpack could not make the package"
    exit 1
fi
debs=("$out"/*.deb)
if [[ ${#debs[@]} -ne 1 || ! -f ${debs[0]} ]]; then
    echo "FAIL: cpack made no .deb in $out"
    exit 1
fi
deb=${debs[0]}

failures=0
contents=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
for path in ./usr/games/velmaro-editor ./usr/games/velmaro-cli \
    ./usr/share/metainfo/velmaro-editor.metainfo.xml \
    ./usr/share/man/man1/velmaro-editor.1.gz ./usr/share/man/man1/velmaro-cli.1.gz \
    ./usr/share/bash-completion/completions/velmaro-cli \
    ./usr/share/doc/velmaro-editor/copyright ./usr/share/doc/velmaro-editor/changelog.gz; do
    if ! grep -qx -- "$path" <<<"$contents"; then
        echo "FAIL: the package has no $path"
        failures=$((failures + 1))
    fi
done

# Tags lintian shows but does not count (information, overridden) are printed and pass.
lintian --fail-on error,warning --display-info "$deb" 2>&1 | grep -v '^running with root privileges'
status=${PIPESTATUS[0]}
if [[ $status -ne 0 ]]; then
    echo "FAIL: lintian reported errors or warnings (exit status $status)"
    failures=$((failures + 1))
fi

if ((failures)); then
    exit 1
fi
echo "lintian: $(basename "$deb") passed"
