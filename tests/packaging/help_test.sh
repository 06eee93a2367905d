#!/usr/bin/env bash
# Every program's --help (and -h) is its usage on standard output, nothing on standard error, exit
# status 0, also without a display for the Qt programs.
#   help_test.sh PROGRAM...
set -uo pipefail
failed=0
err=$(mktemp)
trap 'rm -f "$err"' EXIT
for program in "$@"; do
  name=$(basename "$program")
  for option in --help -h; do
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" "$option" 2>"$err")
    rc=$?
    if ((rc != 0)) || [[ -s $err ]] || ! grep -q -- '--version' <<<"$out"; then
      echo "FAIL: $name $option: status $rc, stdout '$(head -c 200 <<<"$out")', stderr '$(head -c 200 "$err")'" >&2
      failed=1
    else
      echo "ok: $name $option ($(wc -l <<<"$out") lines)"
    fi
  done
done
exit $failed
