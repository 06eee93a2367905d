#!/usr/bin/env bash
# velmoractl's bash completion under a real bash: each case is a command line typed up to the
# cursor; the completion function runs with COMP_WORDS/COMP_CWORD set as bash sets them, and
# COMPREPLY must hold (or exactly be, or lack) the listed words.
#   completion_test.sh VELMORACTL COMPLETION_FILE
set -uo pipefail
velmoractl=$(realpath "$1")
source "$2" || exit 1

fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
# A bank folder: the names file names presets 0..3 and then runs out (the rest repeat the last),
# with Latin-1 names and ones longer than the 32 characters kept.
mkdir "$fixture/bank" "$fixture/bin"
touch "$fixture/bank/preset.dat" "$fixture/bank/other.dat"
# Written on another system: CRLF line ends; a Latin-1 name of 33 characters loses the last.
printf 'Warm\r\n\r\nCaf\xe9 Abcdefghijklmnopqrstuvwxyz0123456789\r\n\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9X\r\n' \
  >"$fixture/bank/presetname.txt"
ln -s "$velmoractl" "$fixture/bin/velmoractl"
PATH=$fixture/bin:$PATH
cd "$fixture/bank" || exit 1

failures=0
# The words of a line as bash splits them for completion (= and : are words of their own), the
# last one being the word under the cursor; prints COMPREPLY one per line.
complete_line() {
  local line=$1
  local -a words
  read -r -a words <<<"$line"
  [[ $line == *' ' ]] && words+=("")
  COMP_WORDS=("${words[@]}")
  COMP_CWORD=$((${#words[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  local prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  _velmoractl velmoractl "${COMP_WORDS[COMP_CWORD]}" "$prev"
  printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort
}

# check MODE LINE WORD...: MODE has (each word offered), only (exactly these), lacks (none of them).
check() {
  local mode=$1 line=$2
  shift 2
  local got want
  got=$(complete_line "$line")
  want=$(printf '%s\n' "$@" | sed '/^$/d' | sort)
  local ok=1
  case $mode in
    has) [[ -z $(comm -13 <(echo "$got") <(echo "$want")) ]] || ok=0 ;;
    only) [[ $got == "$want" ]] || ok=0 ;;
    lacks) [[ -z $(comm -12 <(echo "$got") <(echo "$want")) ]] || ok=0 ;;
  esac
  if ((ok)); then
    echo "ok: '$line' $mode $*"
  else
    echo "FAIL: '$line' $mode $*; offered:" $got >&2
    failures=$((failures + 1))
  fi
}

presets=($(seq 0 99))
names=(Warm "Café" Abcdefghijklmnopqrstuvwxyz012345 "$(printf 'é%.0s' {1..32})")

[[ $(complete -p velmoractl) == 'complete -F _velmoractl velmoractl' ]] ||
  { echo "FAIL: complete -p velmoractl: $(complete -p velmoractl 2>&1)" >&2; failures=$((failures + 1)); }

# Commands and options.
check only 'velmoractl ' status apply bank entries quit --help --version --json --direct
check only 'velmoractl --v' --version
check only 'velmoractl ba' bank
check only 'velmoractl status ' --json
check only 'velmoractl entries -' --json
check only 'velmoractl status --json ' ''
# --json goes anywhere, with any command, once; it does not count as an argument.
check only 'velmoractl --json ' status apply bank entries quit --help --version --direct
check only 'velmoractl --direct --json ' status apply bank entries quit --help --version
check only 'velmoractl quit ' --keep-edits --json
check only 'velmoractl --direct bank show preset.dat W' Warm
check only 'velmoractl --json bank show preset.dat W' Warm
check only 'velmoractl bank --json show preset.dat 3 ' ''
check only 'velmoractl bank show preset.dat 3 -' --json
check only 'velmoractl apply --json --bank preset.dat --' --bank --preset --set --dry-run
check only 'velmoractl bank ' show export import check diff rename copy
check only 'velmoractl bank co' copy
check only 'velmoractl apply ' --bank --preset --set --dry-run --json
check only 'velmoractl apply --bank preset.dat --d' --dry-run
# Bank files.
check only 'velmoractl bank show ' other.dat preset.dat presetname.txt
check only 'velmoractl bank check p' preset.dat presetname.txt
check only 'velmoractl apply --bank o' other.dat
# Presets: numbers and the bank's names, for every argument that is a preset.
check only 'velmoractl bank show preset.dat ' "${presets[@]}" "${names[@]}"
check only 'velmoractl bank show preset.dat 4' 4 40 41 42 43 44 45 46 47 48 49
check only 'velmoractl bank export preset.dat W' Warm
check only 'velmoractl bank show preset.dat Ca' "Café"
check only 'velmoractl bank diff preset.dat 3 9' 9 90 91 92 93 94 95 96 97 98 99
check has 'velmoractl bank copy preset.dat Warm ' "${names[@]}"
check has 'velmoractl bank rename preset.dat ' "${names[@]}"
check only 'velmoractl bank rename preset.dat 3 ' ''
check only 'velmoractl bank copy preset.dat 3 4 ' --json
check only 'velmoractl bank rename preset.dat 3 Mine ' --json
check only 'velmoractl bank show preset.dat 3 ' --json
check only 'velmoractl bank diff preset.dat 3 4 ' --json
check only 'velmoractl bank check preset.dat ' --json
check only 'velmoractl bank import preset.dat 3 -' --json
check only 'velmoractl apply --bank preset.dat --preset A' Abcdefghijklmnopqrstuvwxyz012345
check has 'velmoractl apply --preset 3 --bank preset.dat --set reverb.on = 1 --preset ' Warm
# Without a bank there are no names, only numbers; a bank elsewhere reads its own folder's names.
check only 'velmoractl apply --preset 1' 1 10 11 12 13 14 15 16 17 18 19
check only 'velmoractl apply --bank /nonexistent/preset.dat --preset W' ''
check has "velmoractl bank show $fixture/bank/preset.dat " Warm
# Entry names come from velmoractl itself, each ready for its value.
check has 'velmoractl apply --bank preset.dat --set ' reverb.time= gate.on= eq.b1.gain= fbc.lock=
check only 'velmoractl apply --set delay.rep' delay.repeats1= delay.repeats2= delay.repeats3=
check only 'velmoractl apply --set reverb.time = ' ''

# Every command and top-level option the program's usage lists is offered, so a new command
# cannot be added without its completion.
while read -r first second _; do
  if [[ $first == bank && $second =~ ^[a-z]+$ ]]; then
    check has 'velmoractl bank ' "$second"
  elif [[ $first =~ ^(--)?[a-z]+$ ]]; then
    check has 'velmoractl ' "$first"
  fi
done < <("$velmoractl" --help | grep -E '^  [^ ]')

# The cap of 100 names: words past the hundredth are no presets.
seq -f 'Name%g' 1 120 | paste -d' ' - - - - - - >presetname.txt
check has 'velmoractl bank show preset.dat Name10' Name10 Name100
check lacks 'velmoractl bank show preset.dat Name10' Name101 Name110

if ((failures)); then
  echo "$failures completion case(s) failed" >&2
  exit 1
fi
