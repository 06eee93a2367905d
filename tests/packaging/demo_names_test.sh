#!/usr/bin/env bash
# The demo's first start names the presets: a folder without presetname.txt gets the packaged
# template, writable by the user, in the working directory or with --data-home in
# $XDG_DATA_HOME/velmora-demo (its own, not the panel's); a names file of the user's stays as it is.
#   demo_names_test.sh VELMORA-DEMO TEMPLATE
set -uo pipefail
demo=$1
template=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}
# A start for a moment, ended by the timeout.
briefly() {
  local rc=0
  # A runtime folder of its own: a demo the user runs would hold the lock there.
  mkdir -p -m 700 "$work/run"
  QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work/run timeout 3 "$demo" "$@" >/dev/null 2>&1 || rc=$?
  ((rc == 0 || rc == 124)) || fail "velmora-demo $* ended with $rc"
}

mkdir "$work/fresh"
(cd "$work/fresh" && HOME=$work briefly)
cmp -s "$work/fresh/presetname.txt" "$template" || fail "a fresh folder did not get the template"
[[ -w $work/fresh/presetname.txt ]] || fail "the names file given is not writable"
[[ $(head -n1 "$template") == Preset1 && $(wc -w <"$template") == 100 ]] ||
  fail "the template is not Preset1 to Preset100"

mkdir "$work/own"
echo Mine >"$work/own/presetname.txt"
(cd "$work/own" && HOME=$work briefly)
[[ $(cat "$work/own/presetname.txt") == Mine ]] || fail "the user's names file was replaced"

mkdir "$work/elsewhere"
(cd "$work/elsewhere" && HOME=$work XDG_DATA_HOME=$work/xdg briefly --data-home)
cmp -s "$work/xdg/velmora-demo/presetname.txt" "$template" || fail "--data-home did not get the template"
[[ ! -e $work/xdg/velmora ]] || fail "--data-home wrote into the panel's folder"
[[ ! -e $work/elsewhere/presetname.txt ]] || fail "--data-home wrote into the working directory"

((failed == 0)) && echo "ok: the demo's first start names the presets; a user's names file stays"
exit $failed
