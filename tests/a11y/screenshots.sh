#!/usr/bin/env bash
# Screenshots of the panel at scale factors 1, 1.25, 1.5 and 2 on 1024x600, 1366x768 and 1920x1080
# screens, under Xvfb (no window manager: the window stands at the top left, without a title bar):
#   tests/a11y/screenshots.sh PROGRAM [OUTPUT FOLDER]
# Needs xvfb and imagemagick.
set -euo pipefail
program=$(realpath "$1")
out=$(realpath -m "${2:-screenshots-scales}")
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
display=:$((70 + RANDOM % 20))
for screen in 1024x600 1366x768 1920x1080; do
  for scale in 1 1.25 1.5 2; do
    Xvfb "$display" -screen 0 "${screen}x24" -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    sleep 1
    (cd "$work" && DISPLAY=$display QT_SCALE_FACTOR=$scale exec "$program" >/dev/null 2>&1) &
    app=$!
    sleep 4
    DISPLAY=$display import -window root "$out/${screen}-scale${scale}.png"
    echo "$out/${screen}-scale${scale}.png"
    kill "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
    kill "$xvfb"
    wait "$xvfb" 2>/dev/null || true
  done
done
