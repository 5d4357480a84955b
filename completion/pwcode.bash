# bash completion for pwcode(1)

# The name as typed, less its shell quoting: a backslash before a
# character, or an opening quote.
_pwcode_dequote() {
    local typed=$1 name= i c
    case $typed in
    \'*) printf '%s' "${typed#\'}"; return ;;
    \"*) typed=${typed#\"} ;;
    esac
    for ((i = 0; i < ${#typed}; i++)); do
        c=${typed:i:1}
        if [[ $c == \\ ]] && ((i + 1 < ${#typed})); then
            ((i++))
            c=${typed:i:1}
        fi
        name+=$c
    done
    printf '%s' "$name"
}

# Offers the files whose names begin with $1, one reply per name however
# many blanks it holds. Normally bash quotes them and gives a directory its
# slash (-o filenames). $2 is the text before the name in the same word,
# "--key-file=" when '=' does not break words: bash then sees no file name,
# so the replies come quoted and with their slash from here.
_pwcode_files() {
    local prefix=${2-} name quoted
    local -a names
    mapfile -t names < <(compgen -f -- "$(_pwcode_dequote "$1")")
    if [[ -z $prefix ]]; then
        compopt -o filenames 2>/dev/null
        COMPREPLY=("${names[@]}")
        return
    fi
    COMPREPLY=()
    for name in "${names[@]}"; do
        printf -v quoted '%q' "$name"
        [[ -d $name ]] && quoted+=/
        COMPREPLY+=("$prefix$quoted")
    done
    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == */ ]] && compopt -o nospace 2>/dev/null
}

_pwcode() {
    # The words up to the cursor, with "--opt" "=" "value" (bash splits at
    # '=') put together again as "--opt=value".
    local -a words=()
    local i word join=0
    for ((i = 0; i <= COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if ((join)); then
            words[-1]+=$word
            join=0
        elif ((i > 1)) && [[ $word == = && ${words[-1]} == --* && ${words[-1]} != *=* ]]; then
            words[-1]+==
            join=1
        else
            words+=("$word")
        fi
    done
    local cword=$((${#words[@]} - 1))
    local cur=${words[cword]} prev=${words[cword - 1]}
    COMPREPLY=()

    local commands="encode decode rekey scan keygen help"
    if ((cword == 1)); then
        if [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W '--help --version' -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
        fi
        return
    fi

    local options
    case ${words[1]} in
    v | e)
        # The legacy form: pwcode v|e TEXT OUTFILE. Only OUTFILE is a file.
        ((cword == 3)) && _pwcode_files "$cur"
        return
        ;;
    help)
        ((cword == 2)) && mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
        return
        ;;
    encode) options="--output --key-file --lines --zero-terminated --allow-empty --help -o -k -l -z -h" ;;
    decode) options="--output --key-file --lines --zero-terminated --allow-empty --help -o -k -l -z -h" ;;
    rekey) options="--new-key-file --output --key-file --lines --zero-terminated --in-place --old-key-file --recursive --strict --baseline --diff --check --help -o -k -l -z -r -h" ;;
    scan) options="--key-file --old-key-file --recursive --strict --baseline --write-baseline --help -k -r -h" ;;
    keygen) options="--output --help -o -h" ;;
    *) return ;;
    esac
    local files="--output --key-file --new-key-file --old-key-file --baseline --write-baseline -o -k"

    # --opt=FILE
    if [[ $cur == --*=* ]]; then
        local option=${cur%%=*}
        if [[ " $options " == *" $option "* && " $files " == *" $option "* ]]; then
            if [[ $COMP_WORDBREAKS == *=* ]]; then
                _pwcode_files "${cur#*=}"
            else
                _pwcode_files "${cur#*=}" "$option="
            fi
        fi
        return
    fi
    # --opt FILE, -o FILE
    if [[ " $options " == *" $prev "* && " $files " == *" $prev "* ]]; then
        _pwcode_files "$cur"
        return
    fi
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return
    fi
    # The PATHs of scan and rekey --in-place are files; other values (a
    # password, a digit text) are never completed.
    if [[ ${words[1]} == scan || " ${words[*]} " == *" --in-place "* ]]; then
        _pwcode_files "$cur"
    fi
}
complete -F _pwcode pwcode
