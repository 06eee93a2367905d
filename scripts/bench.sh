#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them, printing their figures:
#   scripts/bench.sh            configure and build the "release" preset (build/release)
#   BENCH_BUILD_DIR=build/x scripts/bench.sh   use that build folder instead
#   BENCH_JOBS=2 scripts/bench.sh              limit the build's parallel jobs
#   BENCH_IDLE_SECONDS=0 scripts/bench.sh      skip the idle demo (default: 60 s)
#   BENCH_IDLE_OTHER=path/velmora-demo scripts/bench.sh   the idle demo of another build beside it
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
for t in bench_sendreport bench_response bench_tick bench_push bench_paint; do
  grep -qx "$t" <<<"$available" && targets+=("$t")
done
if ((${#targets[@]} == 0)); then
  echo "no benchmark targets in $build (is VELMORA_BUILD_BENCH on?)" >&2
  exit 1
fi
grep -qx velmora-demo <<<"$available" && targets+=(velmora-demo)
cmake --build "$build" --target "${targets[@]}" ${BENCH_JOBS:+-j "$BENCH_JOBS"}

export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
status=0
for t in "${targets[@]}"; do
  [[ "$t" == velmora-demo ]] && continue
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

# The demo left alone with its response view never opened (a settings and runtime folder of its
# own, so that the other build's demo beside it is not taken for a running one): its processor
# time and peak memory over the run.
idle() {
  local demo dir pid ticks hwm
  demo=$(realpath "$1")
  dir=$(mktemp -d)
  (cd "$dir" && XDG_CONFIG_HOME="$dir" XDG_RUNTIME_DIR="$dir" exec "$demo" >/dev/null 2>&1) &
  pid=$!
  sleep "$2"
  ticks=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  hwm=$(awk '/VmHWM/{print $2}' "/proc/$pid/status")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  rm -rf "$dir"
  echo "idle $1, $2 s: processor time $((ticks * 1000 / $(getconf CLK_TCK))) ms, peak memory $hwm KiB"
}
seconds=${BENCH_IDLE_SECONDS:-60}
if ((seconds > 0)) && [[ -x "$build/src/panel/velmora-demo" ]]; then
  echo
  echo "== the demo, idle, its response view never opened"
  idle "$build/src/panel/velmora-demo" "$seconds"
  [[ -n "${BENCH_IDLE_OTHER:-}" ]] && idle "$BENCH_IDLE_OTHER" "$seconds"
fi
exit "$status"
