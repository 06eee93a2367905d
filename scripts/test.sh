#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: scripts/test.sh [preset ...]
# Presets: debug (default), release, asan (address + undefined behaviour), tsan (thread).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
presets=("$@")
((${#presets[@]})) || presets=(debug)
for preset in "${presets[@]}"; do
  echo "== $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset" --timeout 600
done
