#!/usr/bin/env bash
# Builds the fuzz targets (CMake preset "fuzz") and runs each one on a copy of its seed corpus.
#   fuzz/run.sh [seconds]   fuzz every target for the given time (default 30 s)
#   fuzz/run.sh --replay    only run the seed corpora once (for CI); fails on any crash
# VELMORA_FUZZ_BUILD_DIR builds in another directory than the preset's build/fuzz.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

mode=fuzz
seconds=30
case "${1:-}" in
    --replay) mode=replay ;;
    '') ;;
    *[!0-9]* | 0) echo "usage: $0 [seconds | --replay]" >&2; exit 2 ;;
    *) seconds=$1 ;;
esac

targets=(fuzz_bank fuzz_names fuzz_record fuzz_report fuzz_presetjson fuzz_ctl fuzz_entrymap
         fuzz_keptedits fuzz_settings)
if [[ -n ${VELMORA_FUZZ_BUILD_DIR:-} ]]; then
    build=$VELMORA_FUZZ_BUILD_DIR
    cmake --preset fuzz -B "$build"
    cmake --build "$build" --target "${targets[@]}"
else
    build=$root/build/fuzz
    cmake --preset fuzz
    cmake --build --preset fuzz --target "${targets[@]}"
fi

for target in "${targets[@]}"; do
    [[ $target == fuzz_report || -d fuzz/corpus/$target ]] || { fuzz/make-seeds.sh; break; }
done

options_for() {
    case $1 in
        fuzz_bank) echo "-max_len=25672" ;;  # a whole preset.dat plus some trailing bytes
        fuzz_record) echo "-max_len=256" ;;
        fuzz_report) echo "-max_len=1024" ;;  # some hundred transfers of every length
        # Up to the 1 MiB every way in takes, so that deep nesting and long texts are reached.
        fuzz_presetjson) echo "-max_len=1048576 -dict=$root/fuzz/json.dict" ;;
        fuzz_keptedits) echo "-max_len=8192" ;;
        fuzz_settings) echo "-max_len=70000" ;;
        fuzz_ctl) echo "-max_len=512 -dict=$root/fuzz/ctl.dict" ;;
        *) echo "" ;;
    esac
}

status=0
summary=()
for target in "${targets[@]}"; do
    exe=$build/fuzz/$target
    # Absolute: fuzz_ctl works in a scratch folder of its own.
    work=$root/fuzz/corpus-run/$target
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/crashes"
    log=$work/log.txt
    # shellcheck disable=SC2046
    set -- $(options_for "$target") -print_final_stats=1 -artifact_prefix="$work/crashes/"
    if [[ $mode == replay ]]; then
        run=("$exe" "$@" -runs=0 "$root/fuzz/corpus/$target")
    else
        cp -r "$root/fuzz/corpus/$target/." "$work/corpus/"
        run=("$exe" "$@" -max_total_time="$seconds" "$work/corpus")
    fi
    echo "== $target: ${run[*]}"
    if "${run[@]}" >"$log" 2>&1; then result=ok; else result=FAILED; status=1; fi
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    line=$(printf '%-16s %-6s %s executions' "$target" "$result" "${execs:-?}")
    [[ $mode == replay ]] || line+=", ${rate:-?} per second"
    summary+=("$line")
    if [[ $result == FAILED ]]; then
        tail -n 40 "$log" >&2
        echo "   log: $log, inputs: $work/crashes/" >&2
    fi
done

echo
printf '%s\n' "${summary[@]}"
exit "$status"
