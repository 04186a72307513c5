#!/bin/sh
# Prints, for every kind that `velmaro-cli --help` names (players, teams), a line with the kind
# and then the columns of its CSV export, as the built tool writes them:
#   cli-columns.sh CLI
# The columns are the header row of an export of empty data files (named as the help names
# them), run with a home and history directory of its own so that nothing of the user's is read.
set -eu
cli=$1

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$cli" --help >"$tmp/tool"
mkdir "$tmp/data" "$tmp/home"
for file in $(grep -o '[A-Za-z0-9_]*\.db1' "$tmp/tool" | sort -u); do
    : >"$tmp/data/$file"
done
kinds=$(awk '/^Commands:/ { on = 1; next } on && /^$/ { exit }
    on { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+(\|[a-z]+)+$/) { print $i; exit } }' \
    "$tmp/tool" | tr '|' ' ')
[ -n "$kinds" ] || { echo "cli-columns.sh: no kinds in '$cli --help'" >&2; exit 1; }

for kind in $kinds; do
    columns=$(HOME="$tmp/home" XDG_DATA_HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home" \
        "$cli" --dir "$tmp/data" export "$kind" | head -n 1 | tr -d '\r' | tr ',' ' ')
    [ -n "$columns" ] || { echo "cli-columns.sh: no columns for $kind" >&2; exit 1; }
    echo "$kind $columns"
done
