#!/bin/sh
# Writes the bash completion of velmaro-cli from what the built tool says, so that it follows the
# program:
#   cli-completion.sh CLI FUNCTIONS OUT
# The commands come from the "Commands:" list of `velmaro-cli --help`; each command's options,
# their values and its arguments from the usage lines of `velmaro-cli COMMAND --help`; the field
# names of each kind (players, teams) from the header row that `export` writes (cli-columns.sh),
# less its first column, the record number. FUNCTIONS (velmaro-cli.bash) is the completion
# function that reads these tables.
set -eu
cli=$1 functions=$2 out=$3

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

commands=$(sh "$(dirname "$0")/cli-help.sh" "$cli" "$tmp")

{
    echo "# bash completion for velmaro-cli. Made from the program's help texts and export"
    echo "# header when it was built; the function below reads these tables."
    echo
    printf "_velmaro_cli_commands='%s'\n" "$(echo $commands)"
    echo "declare -gA _velmaro_cli_fields=("
    while read -r kind record columns; do
        printf "    [%s]='%s'\n" "$kind" "$columns"
    done <"$tmp/columns"
    echo ")"
    # Per command: its options (and --help), the values of those that take one (words to choose
    # from, @file, @dir, or nothing to offer), and its arguments in order (words to choose from
    # joined by |, @file, @field for FIELD=VALUE, @none; a trailing ... repeats the last); and the
    # arguments of a further usage line that a required option of its own starts ("set players
    # --where CONDITION FIELD=VALUE ..."), for a command line that holds that option.
    (cd "$tmp" && awk '
function completionOf(word) {
    if (word ~ /^[a-z][a-z-]*(\|[a-z][a-z-]*)*$/) return word
    if (word == "FILE") return "@file"
    if (word ~ /^([A-Z]+_)?DIR$/) return "@dir"
    if (word ~ /^[A-Z]+=[A-Z]+$/) return "@field"
    return "@none"
}
FNR == 1 { name = FILENAME; sub(/^command-/, "", name); names[++count] = name; first = 1 }
/^Usage: / || /^       velmaro-cli/ {
    n = split($0, token, / +/)
    for (i = 1; i <= n && token[i] != name; i++) {}
    arguments = ""
    required = ""
    for (i++; i <= n; i++) {
        t = token[i]
        group = t ~ /^\[/; sub(/^\[/, "", t)
        closes = t ~ /\]$/; sub(/\]$/, "", t)
        if (t ~ /^-/) {
            if (!group && required == "") required = t
            if (!(options[name] " " ~ " " t " ")) options[name] = options[name] " " t
            nextWord = token[i + 1]
            if (!closes && i < n && nextWord !~ /^[-[]/) {
                sub(/\]$/, "", nextWord)
                value = completionOf(nextWord)
                values[name " " t] = value == "@none" ? "" : value
                if (!((name " " t) in hasValue)) keys[++keyCount] = name " " t
                hasValue[name " " t] = 1
                i++
            }
        } else if (t == "...") {
            arguments = arguments "..."
        } else if (!group || closes) {
            arguments = arguments (arguments == "" ? "" : " ") completionOf(t)
        }
    }
    # The first usage line of a command gives its arguments; the others add options.
    if (first) { args[name] = arguments; first = 0 }
    else if (required != "" && !((name " " required) in alternative)) {
        alternative[name " " required] = arguments
        alternativeKeys[++alternativeCount] = name " " required
    }
}
END {
    print "declare -gA _velmaro_cli_options=("
    for (i = 1; i <= count; i++) printf "    [%s]=\047%s\047\n", names[i], substr(options[names[i]] " --help", 2)
    print ")"
    print "declare -gA _velmaro_cli_values=("
    for (i = 1; i <= keyCount; i++) printf "    [\047%s\047]=\047%s\047\n", keys[i], values[keys[i]]
    print ")"
    print "declare -gA _velmaro_cli_arguments=("
    for (i = 1; i <= count; i++) printf "    [%s]=\047%s\047\n", names[i], args[names[i]]
    print ")"
    print "declare -gA _velmaro_cli_alternatives=("
    for (i = 1; i <= alternativeCount; i++) printf "    [\047%s\047]=\047%s\047\n", alternativeKeys[i], alternative[alternativeKeys[i]]
    print ")"
}' $(for command in $commands; do printf 'command-%s ' "$command"; done))
    echo
    cat "$functions"
} >"$out"
