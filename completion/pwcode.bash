# bash completion for pwcode(1)

_pwcode() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion || return
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD-1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi

    local commands="encode decode rekey help"
    if ((cword == 1)); then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '--help --version' -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        fi
        return
    fi

    local command=${words[1]}
    case $command in
    v | e)
        # The legacy form: pwcode v|e TEXT OUTFILE. Only OUTFILE is a file.
        if ((cword == 3)); then
            COMPREPLY=($(compgen -f -- "$cur"))
        fi
        return
        ;;
    help)
        ((cword == 2)) && COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        return
        ;;
    esac

    case $prev in
    -o | --output | -k | --key-file | --new-key-file)
        COMPREPLY=($(compgen -f -- "$cur"))
        return
        ;;
    esac

    local options
    case $command in
    encode | decode) options="--output --key-file --lines --zero-terminated --help" ;;
    rekey) options="--new-key-file --output --key-file --lines --zero-terminated --help" ;;
    *) return ;;
    esac
    # Values (a password, a digit text) are never completed.
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options -o -k -l -z -h" -- "$cur"))
    fi
}
complete -F _pwcode pwcode
