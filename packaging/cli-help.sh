#!/bin/sh
# Gathers what the built velmaro-cli says about itself into a directory, for the scripts that make
# its manual page and its bash completion:
#   cli-help.sh CLI DIR
# DIR/tool is `velmaro-cli --help`, DIR/command-NAME is `velmaro-cli NAME --help` for every command
# of the "Commands:" list, DIR/columns the field names of each kind (cli-columns.sh). Prints the
# commands, one a line.
set -eu
cli=$1 dir=$2

"$cli" --help >"$dir/tool"
commands=$(awk '/^Commands:/ { on = 1; next } on && /^$/ { exit } on { print $1 }' "$dir/tool" |
    uniq)
[ -n "$commands" ] || { echo "cli-help.sh: no commands in '$cli --help'" >&2; exit 1; }
for command in $commands; do
    "$cli" "$command" --help >"$dir/command-$command"
done
sh "$(dirname "$0")/cli-columns.sh" "$cli" >"$dir/columns"
echo "$commands"
