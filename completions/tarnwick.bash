# bash completion for tarnwick                             -*- shell-script -*-

_tarnwick()
{
    local cur prev words cword split
    _init_completion -s || return

    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            apply | detect | edit | grep | replace | undo | help)
                command=${words[i]}
                break
                ;;
        esac
    done

    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W 'apply detect edit grep replace undo help --help --version' -- "$cur"))
        return
    fi

    # The charsets -E/--encoding takes.
    local charsets='sjis shift_jis cp932 euc-jp iso-2022-jp iso-2022-jp-2 ascii utf-8 utf-8-bom
        utf-16 utf-16le utf-16be utf-7'
    if [[ $prev == -E || $prev == --encoding ]]; then
        COMPREPLY=($(compgen -W "$charsets" -- "$cur"))
        return
    fi

    case $command in
        help)
            COMPREPLY=($(compgen -W 'apply detect edit grep replace undo' -- "$cur"))
            ;;
        apply)
            case $prev in
                --base | --journal)
                    _filedir -d
                    return
                    ;;
                --log | --original | --rejects)
                    _filedir
                    return
                    ;;
                --format)
                    COMPREPLY=($(compgen -W 'auto paren colon vimgrep null json code-search heading quickfix' -- "$cur"))
                    return
                    ;;
                --long-lines)
                    COMPREPLY=($(compgen -W 'ask replace skip' -- "$cur"))
                    return
                    ;;
                --log-format)
                    COMPREPLY=($(compgen -W 'text plugin' -- "$cur"))
                    return
                    ;;
            esac
            $split && return
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W '--base= --format= --original= --dry-run --rejects=
                    --long-lines= --log= --log-format= --color --lossy --journal= --no-journal --encoding= --verbose --help --version' -- "$cur"))
                [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
                return
            fi
            _filedir
            ;;
        detect)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W '--encoding= --verbose --help --version' -- "$cur"))
                [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
                return
            fi
            _filedir
            ;;
        grep | edit)
            case $prev in
                -e | --regexp | -m | --max-count | -g | --glob | -A | --after-context | -B | --before-context | -C | --context)
                    return
                    ;;
                --format)
                    COMPREPLY=($(compgen -W 'paren colon vimgrep code-search' -- "$cur"))
                    return
                    ;;
                --color | --colour)
                    COMPREPLY=($(compgen -W 'auto always never' -- "$cur"))
                    return
                    ;;
            esac
            $split && return
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W '--regexp= --fixed-strings --ignore-case --word-regexp
                    --invert-match --max-count= --files-with-matches --count --format= --color=
                    --glob= --hidden --no-ignore --follow --encoding= --verbose --after-context=
                    --before-context= --context= --null --jis-variants --help --version' -- "$cur"))
                [[ $command == edit ]] && COMPREPLY+=($(compgen -W '--dry-run --journal= --no-journal' -- "$cur"))
                [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
                return
            fi
            _filedir
            ;;
        replace)
            case $prev in
                -e | --regexp | -g | --glob)
                    return
                    ;;
                --journal)
                    _filedir -d
                    return
                    ;;
                --rejects)
                    _filedir
                    return
                    ;;
                --long-lines)
                    COMPREPLY=($(compgen -W 'ask replace skip' -- "$cur"))
                    return
                    ;;
            esac
            $split && return
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W '--regexp= --fixed-strings --ignore-case --word-regexp
                    --glob= --hidden --no-ignore --follow --encoding= --verbose --preserve-case
                    --interactive --dry-run --rejects= --long-lines= --journal= --no-journal
                    --help --version' -- "$cur"))
                [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
                return
            fi
            _filedir
            ;;
        undo)
            case $prev in
                --journal)
                    _filedir -d
                    return
                    ;;
            esac
            $split && return
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W '--dry-run --list --journal= --help --version' -- "$cur"))
                [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
                return
            fi
            ;;
    esac
} &&
    complete -F _tarnwick tarnwick

# ex: filetype=sh
