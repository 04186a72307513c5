#!/usr/bin/env bash
# Installs what building and running the editor needs (and only that; ./test.sh installs the
# rest), builds the editor and starts it.
#   ./start.sh          edit your own game files (the directory you choose in File, Set Path)
#   ./start.sh --demo   try it on generated demo files; your own settings and save history are
#                       left alone
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh run
cmake -S . -B build/app -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMARO_BUILD_TESTS=OFF
cmake --build build/app

if [ "${1:-}" = "--demo" ]; then
    # A short path: the settings file keeps 50 bytes of it.
    demo="/tmp/velmaro-demo-$(id -u)"
    mkdir -p "$demo/data" "$demo/config" "$demo/share"
    [ -f "$demo/data/players.db1" ] || build/app/tools/velmaro-demo-data "$demo/data"
    # A settings file of its own that points at the demo data.
    printf '%s' "$demo/data/" | head -c 50 >"$demo/config/re2vada.ini"
    # And a save history of its own (the history lives in $XDG_DATA_HOME/velmaro-editor/).
    exec env XDG_CONFIG_HOME="$demo/config" XDG_DATA_HOME="$demo/share" \
        build/app/src/shell/velmaro-editor
fi
exec build/app/src/shell/velmaro-editor
