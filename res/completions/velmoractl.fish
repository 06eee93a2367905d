# fish completion for velmoractl: commands, options, bank files, entry names (from
# `velmoractl entries`) and presets (0 to 99, and the names in the bank's presetname.txt).

# The words before the cursor without --json and --direct, which may stand anywhere.
function __velmoractl_words
    string match -v -r -- '^--(json|direct)$' (commandline -opc)
end

# The presets of the bank named on the command line: numbers, then the first 100 words of the
# names file beside it (32 characters kept, from Latin-1).
function __velmoractl_presets
    seq 0 99
    set -l words (__velmoractl_words)
    set -l bank
    if test "$words[2]" = bank
        set bank $words[4]
    else if set -l i (contains -i -- --bank $words)
        set bank $words[(math $i + 1)]
    end
    test -n "$bank"; or return
    set -l names (path dirname -- $bank)/presetname.txt
    test -r $names; or return
    # Cut in Latin-1, where a byte is a character; any white space separates.
    tr '\r\v\f' '   ' <$names |
        awk '{ for (i = 1; i <= NF && n < 100; i++) { print substr($i, 1, 32); n++ } } n >= 100 { exit }' |
        iconv -f ISO-8859-1 -t UTF-8 2>/dev/null
end

function __velmoractl_entries
    velmoractl entries 2>/dev/null | awk '{ print $1 "=" }'
end

# True when the bank subcommand is $argv[1] and the word being typed is preset argument 1..$argv[2].
function __velmoractl_bank_preset
    set -l words (__velmoractl_words)
    test "$words[2]" = bank -a "$words[3]" = $argv[1]; or return 1
    set -l at (math (count $words) - 3)
    test $at -ge 1 -a $at -le $argv[2]
end

function __velmoractl_bank_file
    set -l words (__velmoractl_words)
    test "$words[2]" = bank -a (count $words) -eq 3
end

set -l commands status apply bank entries quit
complete -c velmoractl -f
complete -c velmoractl -n "not __fish_contains_opt json" -l json -d 'Output and errors as JSON'
complete -c velmoractl -n "__fish_use_subcommand; and not __fish_contains_opt direct" -l direct -d 'To the processor and the bank file even while a panel runs'
complete -c velmoractl -n "not __fish_seen_subcommand_from $commands" -l help -d 'Show the usage'
complete -c velmoractl -n "not __fish_seen_subcommand_from $commands" -l version -d 'Show the version'
complete -c velmoractl -n "not __fish_seen_subcommand_from $commands" -a status -d 'Processor identifier, firmware, canceller filters'
complete -c velmoractl -n "not __fish_seen_subcommand_from $commands" -a apply -d 'Send a preset of a bank to the processor'
complete -c velmoractl -n "not __fish_seen_subcommand_from $commands" -a bank -d 'Work on a preset bank file'
complete -c velmoractl -n "not __fish_seen_subcommand_from $commands" -a entries -d 'Every entry name, range and default'
complete -c velmoractl -n "not __fish_seen_subcommand_from $commands" -a quit -d 'End the running panel'
complete -c velmoractl -n "__fish_seen_subcommand_from quit" -l keep-edits -d 'Keep unsaved edits for its next start'


complete -c velmoractl -n "__fish_seen_subcommand_from apply" -l bank -r -F -d 'Preset bank file'
complete -c velmoractl -n "__fish_seen_subcommand_from apply" -l preset -x -a '(__velmoractl_presets)' -d 'Preset number or name'
complete -c velmoractl -n "__fish_seen_subcommand_from apply" -l set -x -a '(__velmoractl_entries)' -d 'Override an entry: NAME=VALUE'
complete -c velmoractl -n "__fish_seen_subcommand_from apply" -l dry-run -d 'Print the writes only'

set -l bank_commands show export import check diff rename copy
complete -c velmoractl -n "__fish_seen_subcommand_from bank; and not __fish_seen_subcommand_from $bank_commands" -a "$bank_commands"
complete -c velmoractl -n __velmoractl_bank_file -F
for sub in show export import rename
    complete -c velmoractl -n "__velmoractl_bank_preset $sub 1" -a '(__velmoractl_presets)'
end
for sub in diff copy
    complete -c velmoractl -n "__velmoractl_bank_preset $sub 2" -a '(__velmoractl_presets)'
end
