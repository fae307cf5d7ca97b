#!/usr/bin/env bash
# Builds the state tests under AddressSanitizer and UndefinedBehaviorSanitizer
# (KIV_SANITIZE) and runs the ones where zones are freed while they may be in
# use: notes playing and ending while states are restored, presets loaded and
# new presets started, and the gate passed by other threads meanwhile.
# Usage: scripts/asan.sh [gtest filter]
# (build tree: build-asan, or KIV_ASAN_BUILD_DIR).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${KIV_ASAN_BUILD_DIR:-$root/build-asan}"
jobs="${KIV_JOBS:-4}"

if [ ! -f "$build_dir/build.ninja" ]; then
    cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DKIV_SANITIZE=ON -DKIV_BUILD_BENCHMARKS=OFF >/dev/null
fi
cmake --build "$build_dir" -j"$jobs" --target state_tests

filter="${1:-PresetOperations.*}"
export ASAN_OPTIONS="detect_leaks=0 abort_on_error=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 ${UBSAN_OPTIONS:-}"
"$build_dir/tests/state_tests" --gtest_filter="$filter"
