#!/usr/bin/env bash
# Builds a test program under AddressSanitizer and UndefinedBehaviorSanitizer
# (KIV_SANITIZE) and runs the tests where zones are freed while they may be in
# use. Two programs, each built alone (-j4, KIV_JOBS):
#   state    notes playing and ending while states are restored, presets
#            loaded and new presets started, the gate passed by other threads
#            meanwhile (the default: PresetOperations.*)
#   mapping  the mapping editor in its window and headless: zones edited,
#            added, copied, sliced and deleted, and a restore while the
#            editor shows a zone (the default: every mapping test but the
#            10,000-region list, minutes under the sanitizers, which the region
#            list fuzz target covers; the window tests start their own Xvfb)
# Usage: scripts/asan.sh [gtest filter]
#        scripts/asan.sh state|mapping [gtest filter]
# (build tree: build-asan, or KIV_ASAN_BUILD_DIR).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${KIV_ASAN_BUILD_DIR:-$root/build-asan}"
jobs="${KIV_JOBS:-4}"

program="state"
case "${1:-}" in
    state | mapping)
        program="$1"
        shift
        ;;
esac
case "$program" in
    state) default_filter="PresetOperations.*" ;;
    mapping) default_filter="*:-DroppedRegions.TenThousandRegionsStayOnTheTopKey" ;;
esac
filter="${1:-$default_filter}"

if [ ! -f "$build_dir/build.ninja" ]; then
    cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DKIV_SANITIZE=ON -DKIV_BUILD_BENCHMARKS=OFF >/dev/null
fi
cmake --build "$build_dir" -j"$jobs" --target "${program}_tests"

# Leaks are left out: JUCE's singletons and the X connection live until exit.
export ASAN_OPTIONS="detect_leaks=0 abort_on_error=1 ${ASAN_OPTIONS:-}"
# The framework's own reports that are left aside are listed, with why, in
# scripts/ubsan.supp.
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 suppressions=$root/scripts/ubsan.supp ${UBSAN_OPTIONS:-}"
"$build_dir/tests/${program}_tests" --gtest_filter="$filter"
