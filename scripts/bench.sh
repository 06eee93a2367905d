#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them, printing their figures:
#   scripts/bench.sh            configure and build the "release" preset (build/release)
#   BENCH_BUILD_DIR=build/x scripts/bench.sh   use that build folder instead
#   BENCH_JOBS=2 scripts/bench.sh              limit the build's parallel jobs
# The figures depend on the machine's load: run it on an otherwise idle machine.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ -n "${BENCH_BUILD_DIR:-}" ]]; then
  build="$BENCH_BUILD_DIR"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
else
  build=build/release
  cmake --preset release
fi

# Only the benchmarks that this tree defines.
available=$(cmake --build "$build" --target help | sed -n 's/^\([A-Za-z0-9_]*\): .*/\1/p')
targets=()
for t in bench_sendreport bench_response bench_tick bench_paint; do
  grep -qx "$t" <<<"$available" && targets+=("$t")
done
if ((${#targets[@]} == 0)); then
  echo "no benchmark targets in $build (is VELMORA_BUILD_BENCH on?)" >&2
  exit 1
fi
cmake --build "$build" --target "${targets[@]}" ${BENCH_JOBS:+-j "$BENCH_JOBS"}

export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
status=0
for t in "${targets[@]}"; do
  echo
  echo "== $t"
  "$build/bench/$t" || status=$?
done
# Opening a window costs a window system's work, which the offscreen platform leaves out: the
# paint benchmark runs once more on an X server where there is one.
if [[ " ${targets[*]} " == *" bench_paint "* ]] && command -v xvfb-run >/dev/null; then
  echo
  echo "== bench_paint on an X server (Xvfb)"
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1920x1080x24" "$build/bench/bench_paint" || status=$?
fi
exit "$status"
