#!/usr/bin/env bash
# The accessible-tree test: starts a display (Xvfb) and a session bus of its own, with the
# accessibility bus and registry, and runs walk_tree.py on the program.
#   tests/a11y/run.sh PROGRAM [walk_tree.py options]
# Needs xvfb, dbus, at-spi2-core and python3-gi with the Atspi typelib (scripts/install-deps.sh).
set -euo pipefail
here=$(dirname "$(realpath "$0")")
program=$(realpath "$1")
shift
for tool in Xvfb dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
/usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null ||
  { echo "run.sh: the Atspi typelib is missing (scripts/install-deps.sh)" >&2; exit 1; }

work=$(mktemp -d)
xvfb=
cleanup() {
  if [[ -n $xvfb ]]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
# A free display number, chosen by the server itself.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || { echo "run.sh: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")
export QT_QPA_PLATFORM=xcb
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
# The session bus starts the accessibility bus and its registry on demand; its messages about
# file limits in a container are noise.
dbus-run-session -- /usr/bin/python3 "$here/walk_tree.py" "$program" "$@" 2> >(grep -v -e 'dbus-daemon' -e 'fd limit' >&2)
