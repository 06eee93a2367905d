#!/usr/bin/env bash
# Installs what the build needs (not the test tools), builds and starts the panel on a simulated
# processor.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build
# A folder of its own without the tests and benchmarks, whose libraries the build part leaves out;
# the release preset's folder stays as scripts/test.sh configures it.
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=OFF \
  -DVELMORA_BUILD_BENCH=OFF >/dev/null
cmake --build build/demo --target velmora-demo
# The panel keeps its presets in the working directory; the demo names them on a first start.
mkdir -p demo-data
cd demo-data
exec ../build/demo/src/panel/velmora-demo
