#!/usr/bin/env bash
# Installs what is missing, builds and starts the panel on a simulated processor.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target velmora-demo
# The panel keeps its presets in the working directory; the demo names them on a first start.
mkdir -p demo-data
cd demo-data
exec ../build/release/src/panel/velmora-demo
