#!/usr/bin/env bash
# The bash completion of velmaro-cli, driven as bash drives it: each command line is split into
# words the way readline splits it (also at "=" and ":"), the completion function is called, and
# what it offers is compared with what it should offer.
#   completion.sh COMPLETION-FILE CLI
set -uo pipefail
completion=$1 cli=$2

source /usr/share/bash-completion/bash_completion || exit 1
source "$completion" || exit 1

# compopt works only while bash completes a line; here it notes the options asked for.
compopt() { completion_options+=" $*"; }

failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# offered LINE: what completing at the end of LINE offers, sorted, one per line.
offered() {
    local line=$1 word part
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMP_WORDS=()
    for word in $line; do
        # readline breaks words at "=" and ":" as well, each a word of its own.
        while [[ $word =~ ^([^=:]*)([=:])(.*)$ ]]; do
            [[ -n ${BASH_REMATCH[1]} ]] && COMP_WORDS+=("${BASH_REMATCH[1]}")
            COMP_WORDS+=("${BASH_REMATCH[2]}")
            word=${BASH_REMATCH[3]}
        done
        [[ -n $word ]] && COMP_WORDS+=("$word")
    done
    [[ $line == *' ' ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    completion_options=
    _velmaro_cli velmaro-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | sort
}

# expect LINE WORD...: completing LINE offers exactly these words.
expect() {
    local line=$1 want got
    shift
    want=$( (($#)) && printf '%s\n' "$@" | sort)
    got=$(offered "$line")
    if [[ $got != "$want" ]]; then
        echo "FAIL: '$line' offered [$(echo $got)], expected [$*]"
        failures=$((failures + 1))
    fi
}

expect 'velmaro-cli ' check diff export find history import log mark set show undo
expect 'velmaro-cli --dir /tmp/x s' set show
expect 'velmaro-cli --dir=/tmp/x h' history
expect 'velmaro-cli -' --dir --help
expect 'velmaro-cli export ' players teams
expect 'velmaro-cli --dir /tmp/x export t' teams
expect 'velmaro-cli export players --format ' csv json
expect 'velmaro-cli show teams 3 --format=j' json
expect 'velmaro-cli show teams 3 --' --at --before --format --help
expect 'velmaro-cli export players --output out.csv --' --bom --encoding --format --help --keep-text \
    --output --plain --separator
expect 'velmaro-cli find players --number ' 
expect 'velmaro-cli find players -' --help --number
expect 'velmaro-cli history --' --help --limit
expect 'velmaro-cli undo --f' --force
expect 'velmaro-cli log players 3 --' --field --format --help --limit
expect 'velmaro-cli set players 12 ca' caps=
expect 'velmaro-cli set teams 4 homeT=3 home' homeT= homeb=
expect 'velmaro-cli set teams 4 homeT=3 cash=1000 Bl' Blend=
expect 'velmaro-cli set players 12 caps=' 
expect 'velmaro-cli set players 12 caps=4' 
expect 'velmaro-cli set ' players teams
expect 'velmaro-cli set players ' 
expect 'velmaro-cli nosuchcommand ' 
expect 'velmaro-cli diff /tmp/x ' players teams
expect 'velmaro-cli diff /tmp/x teams --' --help --output
expect 'velmaro-cli set players --where caps=1 --d' --dry-run
expect 'velmaro-cli set players --where caps=1 pot' potential=
expect 'velmaro-cli set teams --where cash=5 cash=1 Bl' Blend=
expect 'velmaro-cli set teams --where=cash=5 --dry-run Bl' Blend=
expect 'velmaro-cli set teams --' --dry-run --help --where
expect 'velmaro-cli check ' players teams
expect 'velmaro-cli check players --' --dry-run --fix --format --help --list-rules --rule --season
expect 'velmaro-cli check --format ' csv json text
expect 'velmaro-cli check --fix s' seating-above-capacity

# A field name completes with its "=" and no space after it.
offered 'velmaro-cli set players 3 firstn' >/dev/null
if [[ "$completion_options " != *" -o nospace "* ]]; then
    echo "FAIL: a field name is followed by a space"
    failures=$((failures + 1))
fi

# set offers every column that export writes, but the record number.
mkdir "$work/data" "$work/home"
: >"$work/data/players.db1"
: >"$work/data/tmdata.db1"
for kind in players teams; do
    header=$(HOME="$work/home" XDG_DATA_HOME="$work/home" "$cli" --dir "$work/data" export "$kind" |
        head -n 1 | tr -d '\r')
    columns=$(tr ',' '\n' <<<"$header" | grep -vx record | sed 's/$/=/' | sort)
    if [[ -z $columns || $(offered "velmaro-cli set $kind 0 ") != "$columns" ]]; then
        echo "FAIL: set $kind does not offer the columns of the export: $header"
        failures=$((failures + 1))
    fi
done

# The file argument of import and the value of --output are file names.
(
    failures=0
    cd "$work" && : >players.csv && mkdir -p sub &&
        expect 'velmaro-cli import players p' players.csv &&
        expect 'velmaro-cli export teams --output pl' players.csv &&
        expect 'velmaro-cli --dir s' sub &&
        expect 'velmaro-cli diff s' sub &&
        exit $failures
)
failures=$((failures + $?))

if ((failures)); then
    echo "$failures failed"
    exit 1
fi
echo "completion: all passed"
