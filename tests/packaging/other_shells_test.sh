#!/usr/bin/env bash
# velmoractl's fish and zsh completions: fish answers `complete -C` for a command line, so each
# case is checked as fish would offer it; zsh's file is checked to parse.
#   other_shells_test.sh VELMORACTL COMPLETION_FOLDER
set -uo pipefail
velmoractl=$(realpath "$1")
folder=$(realpath "$2")

failures=0
if ! zsh -n "$folder/_velmoractl"; then
  echo "FAIL: _velmoractl does not parse" >&2
  failures=$((failures + 1))
fi

fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir "$fixture/bank" "$fixture/bin"
touch "$fixture/bank/preset.dat"
printf 'Warm Cool Caf\xe9\n' >"$fixture/bank/presetname.txt"
ln -s "$velmoractl" "$fixture/bin/velmoractl"
cd "$fixture/bank" || exit 1

# check LINE WORD...: fish offers exactly these words (descriptions aside) for LINE.
check() {
  local line=$1
  shift
  local got want
  got=$(PATH=$fixture/bin:$PATH fish -N -c "source '$folder/velmoractl.fish'; complete -C'$line'" |
    cut -f1 | sort)
  want=$(printf '%s\n' "$@" | sed '/^$/d' | sort)
  if [[ $got == "$want" ]]; then
    echo "ok: '$line'"
  else
    echo "FAIL: '$line' offered:" $got "; wanted:" $want >&2
    failures=$((failures + 1))
  fi
}

check 'velmoractl ' apply bank entries quit status
check 'velmoractl --' --help --version --json --direct
check 'velmoractl bank ' check copy diff export import rename show
check 'velmoractl bank show ' preset.dat presetname.txt
check 'velmoractl bank show preset.dat 9' 9 90 91 92 93 94 95 96 97 98 99
check 'velmoractl bank show preset.dat C' "Café" Cool
# --json goes anywhere, once, and is no argument.
check 'velmoractl --json bank show preset.dat C' "Café" Cool
check 'velmoractl bank --json show preset.dat 3 --'
check 'velmoractl bank diff preset.dat 3 W' Warm
check 'velmoractl bank diff preset.dat 3 4 --' --json
check 'velmoractl status --' --json
check 'velmoractl apply --' --bank --dry-run --preset --set --json
check 'velmoractl apply --bank preset.dat --preset W' Warm
check 'velmoractl apply --set delay.rep' delay.repeats1= delay.repeats2= delay.repeats3=

if ((failures)); then
  echo "$failures case(s) failed" >&2
  exit 1
fi
