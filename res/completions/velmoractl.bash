# bash completion for velmoractl                                    -*- shell-script -*-
# Commands, options, bank files, entry names (from `velmoractl entries`) and presets: the numbers
# 0 to 99 and the names the bank's presetname.txt gives them.

# The preset names of the bank FILE: the first 100 words of the names file beside it, as the
# programs read them (32 characters kept), from Latin-1 to the terminal's UTF-8.
_velmoractl_preset_names() {
    local names=${1%/*}/presetname.txt
    [[ $1 == */* ]] || names=presetname.txt
    [[ -r $names ]] || return 0
    iconv -f ISO-8859-1 -t UTF-8 -- "$names" 2>/dev/null |
        awk '{ for (i = 1; i <= NF && n < 100; i++) { print substr($i, 1, 32); n++ } }
             n >= 100 { exit }'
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
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    local program=$1
    COMPREPLY=()

    if ((COMP_CWORD == 1)); then
        COMPREPLY=($(compgen -W 'status apply bank entries --help --version' -- "$cur"))
        return 0
    fi

    local command=${COMP_WORDS[1]}
    case $command in
    status | entries)
        ((COMP_CWORD == 2)) && COMPREPLY=($(compgen -W '--json' -- "$cur"))
        ;;
    apply)
        # The bank named so far, for --preset's names.
        local i bank=
        for ((i = 2; i < COMP_CWORD; i++)); do
            [[ ${COMP_WORDS[i]} == --bank ]] && bank=${COMP_WORDS[i + 1]}
        done
        # A value after NAME= (the = is a word of its own to bash): nothing to offer.
        [[ $prev == = || $cur == *=* ]] && return 0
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
            COMPREPLY=($(compgen -W '--bank --preset --set --dry-run' -- "$cur"))
            ;;
        esac
        ;;
    bank)
        local sub=${COMP_WORDS[2]:-}
        if ((COMP_CWORD == 2)); then
            COMPREPLY=($(compgen -W 'show export import check diff rename copy' -- "$cur"))
            return 0
        fi
        if ((COMP_CWORD == 3)); then
            _velmoractl_files
            return 0
        fi
        local file=${COMP_WORDS[3]}
        # Arguments after FILE: how many are presets, and whether --json follows them.
        local presets=0 json=0
        case $sub in
        show) presets=1 json=1 ;;
        export | import | rename) presets=1 ;;
        check) json=1 ;;
        diff) presets=2 json=1 ;;
        copy) presets=2 ;;
        esac
        local at=$((COMP_CWORD - 3))
        if [[ $cur == -* ]]; then
            ((json)) && COMPREPLY=($(compgen -W '--json' -- "$cur"))
        elif ((at <= presets)); then
            _velmoractl_presets "$file"
        elif ((json && at == presets + 1)); then
            COMPREPLY=($(compgen -W '--json' -- "$cur"))
        fi
        ;;
    esac
    return 0
}
complete -F _velmoractl velmoractl
