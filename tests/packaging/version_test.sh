#!/usr/bin/env bash
# Every program answers --version with its name and the project's version (and the commit, when
# built from a git checkout), exit status 0, also without a display for the Qt programs.
#   version_test.sh VERSION PROGRAM...
set -uo pipefail
version=$1
shift
failed=0
for program in "$@"; do
  name=$(basename "$program")
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --version 2>&1)
  rc=$?
  pattern="^$name ${version//./\\.}( \(commit [0-9a-f]{7,40}(-dirty)?\))?$"
  if ((rc != 0)) || ! [[ $out =~ $pattern ]]; then
    echo "FAIL: $name --version: status $rc, output '$out'" >&2
    failed=1
  else
    echo "ok: $out"
  fi
done
exit $failed
