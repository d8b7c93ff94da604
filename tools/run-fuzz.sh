#!/usr/bin/env bash
# Builds the .krsur reader's fuzz target with clang (libFuzzer, AddressSanitizer, UBSan) in its
# own build directory and runs it, seeded with the valid model fixtures, for a bounded time.
#   tools/run-fuzz.sh SECONDS [RUNS]   (RUNS > 0: stop after that many executions instead)
# Exits non-zero on any crash, leak, sanitizer report or timeout; prints a one-line summary.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
secs="${1:?usage: tools/run-fuzz.sh SECONDS [RUNS]}"
runs="${2:-0}"
build="${KR_FUZZ_BUILD_DIR:-$top/build-fuzz}"
"$top/tools/install-deps.sh"
mkdir -p "$build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DKR_SANITIZE=address -DKR_FUZZ=ON -DKR_BUILD_BENCH=OFF -DKR_BUILD_EXAMPLES=OFF \
  $( command -v ccache >/dev/null && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache ) \
  >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; echo "fuzz: configure failed"; exit 1; }
cmake --build "$build" --target fuzz_surrogate_load -j "${KR_FUZZ_JOBS:-$(nproc)}" >"$build/build.log" 2>&1 ||
  { tail -50 "$build/build.log"; echo "fuzz: build failed"; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$build/artifacts"
cp "$top"/tests/surrogate/fixtures/*.krsur "$work/corpus/"
limit=(-max_total_time="$secs")
[ "$runs" -gt 0 ] && limit=(-runs="$runs")
set +e
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" KORVANE_THREADS=2 \
  "$build/tests/surrogate/fuzz_surrogate_load" "${limit[@]}" -max_len=32768 -timeout=20 -rss_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix="$build/artifacts/" "$work/corpus" >"$work/log" 2>&1
rc=$?
set -e
done_line="$(grep -E '^Done [0-9]+ runs' "$work/log" | tail -1 || true)"
execs="$(grep -E '^stat::number_of_executed_units' "$work/log" | awk '{print $2}' || true)"
if [ "$rc" -ne 0 ] || [ -z "$done_line" ]; then
  tail -60 "$work/log"
  cp "$work/log" "$build/fuzz.log"
  echo "fuzz: krsur reader FAILED (exit $rc) after ${execs:-?} executions; log $build/fuzz.log, inputs in $build/artifacts/"
  exit 1
fi
echo "fuzz: krsur reader: ${execs:-?} executions, $(grep -cE '^#[0-9]+.*(NEW|REDUCE)' "$work/log") new inputs, ${done_line#Done }; no crash, leak or sanitizer report"
