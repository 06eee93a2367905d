#!/usr/bin/env bash
# Builds the Debian package from a release build: scripts/package.sh [build folder]
# Leaves velmora_<version>-1_<arch>.deb in the build folder (default build/package), and in its
# screenshots/ the pictures that the AppStream metadata names, for the home page.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
dir=${1:-build/package}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCH=OFF
cmake --build "$dir"
rm -f "$dir"/velmora_*.deb
(cd "$dir" && cpack -G DEB)

shots=$dir/screenshots
rm -rf "$shots" "$shots.tmp"
QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="*.info=false" "$dir/src/panel/velmora-screenshots" "$shots.tmp" --demo >/dev/null
mkdir -p "$shots"
mv "$shots.tmp/demo-tab0.png" "$shots/pre-filter.png"
mv "$shots.tmp/demo-tab1.png" "$shots/feedback-canceller.png"
mv "$shots.tmp/demo-tab2.png" "$shots/noise-gate.png"
mv "$shots.tmp/demo-tab3.png" "$shots/reverb.png"
rm -rf "$shots.tmp"
ls -l "$dir"/velmora_*.deb
