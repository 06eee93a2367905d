#!/usr/bin/env bash
# The window tests and the screenshot tools on Wayland: each on a compositor of its own (weston's
# headless backend, in a private runtime folder), through Qt's Wayland platform.
#   tests/wayland/run.sh BUILD-FOLDER [SCREENSHOT FOLDER]
# The window tests run on a 1920x1080 output; the screen-fit tests on 1024x600 at scale 2 and on
# 1366x768 at 1.25, where the screenshots are taken too. Needs weston and qt6-wayland
# (scripts/install-deps.sh test).
set -euo pipefail
build=$(realpath "${1:?usage: $0 BUILD-FOLDER [SCREENSHOT FOLDER]}")
shots=$(realpath -m "${2:-$build/wayland-shots}")
started=$SECONDS
runtime=$(mktemp -d)
chmod 700 "$runtime"
weston_pid=
stop_weston() {
  if [[ -n $weston_pid ]]; then
    kill "$weston_pid" 2>/dev/null || true
    wait "$weston_pid" 2>/dev/null || true
    weston_pid=
  fi
}
trap 'stop_weston; rm -rf "$runtime"' EXIT

# weston WIDTHxHEIGHT: a compositor with one output of that size, until stop_weston.
weston_on() {
  local socket=velmora-$1
  # It draws (pixman), so that it answers each frame as a desktop's does; Qt paints the next one
  # only then.
  weston --backend=headless-backend.so --use-pixman --width="${1%x*}" --height="${1#*x}" \
    --socket="$socket" --idle-time=0 --no-config --log="$runtime/weston-$1.log" &
  weston_pid=$!
  for _ in $(seq 100); do
    [[ -S $runtime/$socket ]] && break
    kill -0 "$weston_pid" 2>/dev/null || { cat "$runtime/weston-$1.log" >&2; return 1; }
    sleep 0.05
  done
  [[ -S $runtime/$socket ]] || { echo "weston made no socket" >&2; return 1; }
  export WAYLAND_DISPLAY=$socket
}

# No input method: Qt 6.4's text input looks for the seat's keyboard, which a headless compositor
# does not have, whenever a control takes the focus.
export XDG_RUNTIME_DIR=$runtime QT_QPA_PLATFORM=wayland QT_IM_MODULE=none
unset DISPLAY
failed=0

# Left to the offscreen run, each for a reason of the test's, not of the window's: the first two
# look at the window before its first 300 ms tick, which here often comes while the compositor
# shows it; the third starts the panel as another user, who may not reach this compositor; the
# last compares the window with the screen's pixels, which Wayland gives no program.
left_out=WindowTest.FirstStartWithoutFilesShowsDefaults:LiveLoopTest.FilterLabelsShowFrequencyAndDepth
left_out+=:DiskFaultTest.SaveWithoutWriteRightsKeepsTheOldFile
left_out+=:ResponseWindowTest.TheReadoutLeavesNothingBehindOnScreen
weston_on 1920x1080
echo "== window tests on weston"
(cd "$runtime" && "$build/tests/ui/ui_tests" --gtest_brief=1 --gtest_filter="-$left_out") || failed=1
stop_weston

mkdir -p "$shots"
for setting in 1024x600:2 1366x768:1.25; do
  screen=${setting%:*} scale=${setting#*:}
  weston_on "$screen"
  echo "== $screen at scale $scale on weston"
  QT_SCALE_FACTOR=$scale "$build/tests/ui/screenfit_tests" --gtest_brief=1 || failed=1
  out=$shots/$screen-x$scale
  mkdir -p "$out"
  (cd "$runtime" && QT_SCALE_FACTOR=$scale "$build/src/panel/velmora-screenshots" "$out" --demo) ||
    failed=1
  (cd "$runtime" && QT_SCALE_FACTOR=$scale "$build/src/panel/velmora-presetshots" "$out") || failed=1
  stop_weston
done
echo "screenshots: $shots"
echo "wayland stage: $((SECONDS - started)) s"
exit $failed
