# Completes velmaro-cli's commands, kinds, options, their values and, for set, the field names of
# the kind given, from the tables above (needs bash-completion's helpers).
_velmaro_cli() {
    local cur prev words cword split
    _init_completion -s -n = || return

    # The command: the first word that is neither an option of the tool nor the value of --dir.
    local i command= start=0
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --dir) ((i++)) ;;
            -*) ;;
            *)
                command=${words[i]}
                start=$i
                break
                ;;
        esac
    done

    if [[ -z $command ]]; then
        if [[ $prev == --dir ]]; then
            _filedir -d
        elif [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '--dir --help' -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$_velmaro_cli_commands" -- "$cur"))
        fi
        return
    fi
    [[ ${_velmaro_cli_options[$command]+known} ]] || return

    # The value of an option.
    local value
    if [[ $prev == -* && ${_velmaro_cli_values["$command $prev"]+valued} ]]; then
        value=${_velmaro_cli_values["$command $prev"]}
        case $value in
            @file) _filedir ;;
            @dir) _filedir -d ;;
            '') ;;
            *) COMPREPLY=($(compgen -W "${value//|/ }" -- "$cur")) ;;
        esac
        return
    fi
    $split && return

    # The arguments before this one, options and their values left out; the first is the kind. An
    # option that starts a usage line of its own (set --where) chooses that line's arguments.
    local j word count=0 kind= words_only=false alternative=
    for ((j = start + 1; j < cword; j++)); do
        word=${words[j]}
        if ! $words_only && [[ $word == -* ]]; then
            if [[ ${_velmaro_cli_alternatives["$command ${word%%=*}"]+chosen} ]]; then
                alternative=${_velmaro_cli_alternatives["$command ${word%%=*}"]}
            fi
            if [[ $word == -- ]]; then
                words_only=true
            elif [[ $word != *=* && ${_velmaro_cli_values["$command $word"]+valued} ]]; then
                ((j++))
            fi
            continue
        fi
        ((count == 0)) && kind=$word
        ((count++))
    done

    if ! $words_only && [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "${_velmaro_cli_options[$command]}" -- "$cur"))
        return
    fi

    local -a arguments=(${alternative:-${_velmaro_cli_arguments[$command]}})
    local argument
    if ((count < ${#arguments[@]})); then
        argument=${arguments[count]}
    elif ((${#arguments[@]} > 0)) && [[ ${arguments[-1]} == *... ]]; then
        argument=${arguments[-1]}
    else
        return
    fi
    case ${argument%...} in
        @file) _filedir ;;
        @dir) _filedir -d ;;
        @field)
            # FIELD=VALUE: the field names of the kind, each with its "="; no value is offered.
            [[ $cur == *=* || -z $kind ]] && return
            COMPREPLY=($(compgen -S = -W "${_velmaro_cli_fields[$kind]-}" -- "$cur"))
            compopt -o nospace
            ;;
        @none) ;;
        *) COMPREPLY=($(compgen -W "${argument//|/ }" -- "$cur")) ;;
    esac
} &&
    complete -F _velmaro_cli velmaro-cli
