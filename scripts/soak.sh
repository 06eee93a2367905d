#!/usr/bin/env bash
# Builds velmora-soak (release preset) and runs it offscreen.
#   scripts/soak.sh [minutes] [--seed N]   default 1 minute; fractions allowed (0.5)
# VELMORA_SOAK_BUILD_DIR builds in another directory than the preset's build/release.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

minutes=${1:-1}
[[ $# -gt 0 ]] && shift
if [[ ! $minutes =~ ^[0-9]*\.?[0-9]+$ ]]; then
    echo "usage: $0 [minutes] [--seed N]" >&2
    exit 2
fi

if [[ -n ${VELMORA_SOAK_BUILD_DIR:-} ]]; then
    build=$VELMORA_SOAK_BUILD_DIR
    [[ -f $build/build.ninja ]] || cmake --preset release -B "$build"
    cmake --build "$build" --target velmora-soak
else
    build=$root/build/release
    cmake --preset release >/dev/null
    cmake --build --preset release --target velmora-soak
fi

export QT_QPA_PLATFORM=offscreen
exec "$build/src/panel/velmora-soak" "$minutes" "$@"
