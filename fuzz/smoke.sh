#!/usr/bin/env bash
# Fuzz smoke for CI: builds the fuzz preset and runs every target for about a
# minute from its seed corpus (copied into a fresh working corpus), the
# targets side by side. Fails when a target crashes or finds a violation; the
# input that did it is kept under build/fuzz/artifacts/. FUZZ_SECONDS,
# FUZZ_BUILD and FUZZ_CMAKE_ARGS change the time, the build directory and
# the configure step.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-60}"
build="${FUZZ_BUILD:-build/fuzz}"
cmake --preset fuzz -B "$build" ${FUZZ_CMAKE_ARGS:-} >/dev/null
cmake --build "$build"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/artifacts"
artifacts="$(cd "$build/artifacts" && pwd)"

pids=()
targets=(engine pump)
for t in "${targets[@]}"; do
    mkdir "$work/$t"
    cp fuzz/corpus/"$t"/* "$work/$t/"
    "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len=4096 -dict=fuzz/sjis.dict \
        -artifact_prefix="$artifacts/$t-" -print_final_stats=1 "$work/$t" \
        >"$work/$t.log" 2>&1 &
    pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
    t="${targets[$i]}"
    if wait "${pids[$i]}"; then
        runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t.log")"
        echo "fuzz_$t: ${runs:-?} executions, clean"
    else
        status=1
        echo "fuzz_$t FAILED; its log ends:"
        tail -n 40 "$work/$t.log"
    fi
done
exit "$status"
