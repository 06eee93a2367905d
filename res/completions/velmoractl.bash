# bash completion for velmoractl                                    -*- shell-script -*-
# Commands, options, bank files, entry names (from `velmoractl entries`) and presets: the numbers
# 0 to 99 and the names the bank's presetname.txt gives them.

# The preset names of the bank FILE: the first 100 words of the names file beside it, as the
# programs read them (32 characters kept), from Latin-1 to the terminal's UTF-8.
_velmoractl_preset_names() {
    local names=${1%/*}/presetname.txt
    [[ $1 == */* ]] || names=presetname.txt
    [[ -r $names ]] || return 0
    # Cut in Latin-1, where a byte is a character; any white space separates, as for the reader.
    tr '\r\v\f' '   ' <"$names" |
        awk '{ for (i = 1; i <= NF && n < 100; i++) { print substr($i, 1, 32); n++ } }
             n >= 100 { exit }' |
        iconv -f ISO-8859-1 -t UTF-8 2>/dev/null
}

# Sets COMPREPLY to the presets matching $cur: numbers, and the names of bank $1 if one is given.
_velmoractl_presets() {
    local want=$cur
    # A name may have been started in quotes or with escapes.
    want=${want#[\"\']}
    want=${want//\\/}
    local candidate
    COMPREPLY=()
    for candidate in {0..99}; do
        [[ $candidate == "$want"* ]] && COMPREPLY+=("$candidate")
    done
    [[ -n $1 ]] || return 0
    local IFS=$'\n'
    for candidate in $(_velmoractl_preset_names "$1" | sort -u); do
        [[ $candidate == "$want"* && ! $candidate =~ ^[0-9]+$ ]] && COMPREPLY+=("$candidate")
    done
    # Readline quotes what it inserts, as for file names.
    compopt -o filenames 2>/dev/null
}

_velmoractl_files() {
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$cur"))
}

_velmoractl() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local program=$1
    COMPREPLY=()

    # --json and --direct may stand anywhere, with any command: the positions below count the
    # other words.
    local -a words=()
    local i json=--json direct=--direct
    for ((i = 0; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} == --json ]]; then
            json=
        elif [[ ${COMP_WORDS[i]} == --direct ]]; then
            direct=
        else
            words+=("${COMP_WORDS[i]}")
        fi
    done
    local cword=${#words[@]}
    local prev=${words[cword - 1]}

    if ((cword == 1)); then
        COMPREPLY=($(compgen -W "status apply bank entries quit --help --version $json $direct" -- "$cur"))
        return 0
    fi

    local command=${words[1]}
    case $command in
    status | entries)
        COMPREPLY=($(compgen -W "$json" -- "$cur"))
        ;;
    quit)
        COMPREPLY=($(compgen -W "--keep-edits $json" -- "$cur"))
        ;;
    apply)
        # A value after NAME= (the = is a word of its own to bash): nothing to offer.
        [[ $prev == = || $cur == *=* ]] && return 0
        # The bank named so far, for --preset's names.
        local bank=
        for ((i = 2; i < cword; i++)); do
            [[ ${words[i]} == --bank ]] && bank=${words[i + 1]-}
        done
        case $prev in
        --bank)
            _velmoractl_files
            ;;
        --preset)
            _velmoractl_presets "$bank"
            ;;
        --set)
            # NAME=VALUE: the entry names, each ready for its value.
            local entries
            entries=$("$program" entries 2>/dev/null | awk '{ print $1 "=" }')
            COMPREPLY=($(compgen -W "$entries" -- "$cur"))
            compopt -o nospace 2>/dev/null
            ;;
        *)
            COMPREPLY=($(compgen -W "--bank --preset --set --dry-run $json" -- "$cur"))
            ;;
        esac
        ;;
    bank)
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "$json" -- "$cur"))
        elif ((cword == 2)); then
            COMPREPLY=($(compgen -W 'show export import check diff rename copy' -- "$cur"))
        elif ((cword == 3)); then
            _velmoractl_files
        else
            # The arguments after FILE: P stands for a preset, NAME for a new name.
            local -a after=()
            case ${words[2]} in
            show | export | import) after=(P) ;;
            diff | copy) after=(P P) ;;
            rename) after=(P NAME) ;;
            esac
            local at=$((cword - 4))
            if ((at < ${#after[@]})); then
                [[ ${after[at]} == P ]] && _velmoractl_presets "${words[3]}"
            else
                COMPREPLY=($(compgen -W "$json" -- "$cur"))
            fi
        fi
        ;;
    esac
    return 0
}
complete -F _velmoractl velmoractl
