#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs: scripts/install-deps.sh [build] [test]
#   build  what a build of the programs without tests and benchmarks and the Debian package need
#          (scripts/run-demo.sh, scripts/package.sh)
#   test   the rest: tests, sanitizers, fuzzing, benchmarks, the package check and the kernel stage
# Without an argument, both (scripts/test.sh, .ci/run). Safe to run again: apt-get skips what is
# already there.
set -euo pipefail

build=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libudev-dev nlohmann-json3-dev
  librsvg2-bin dpkg-dev
  # The package's screenshots are drawn with the fonts the panel asks for.
  fonts-dejavu-core fonts-liberation fonts-wqy-microhei
)
test=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  xvfb xauth util-linux
  qemu-system-x86 busybox-static udev
  desktop-file-utils appstream man-db lintian imagemagick x11-utils
  devscripts diffoscope-minimal fish zsh
  at-spi2-core dbus python3-pyatspi gir1.2-atspi-2.0 python3-gi
  # The window tests on a Wayland compositor (tests/wayland/run.sh).
  weston qt6-wayland
)

packages=()
(($#)) || set -- build test
for purpose in "$@"; do
  case $purpose in
    build) packages+=("${build[@]}") ;;
    test) packages+=("${test[@]}") ;;
    *)
      echo "usage: $0 [build] [test]" >&2
      exit 64
      ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
