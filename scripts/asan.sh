#!/usr/bin/env bash
# Builds test programs under AddressSanitizer and UndefinedBehaviorSanitizer
# (KIV_SANITIZE) and runs them with every report fatal and leak checking on.
# Three choices (builds with -j4, KIV_JOBS; runs with as many jobs):
#   state    notes playing and ending while states are restored, presets
#            loaded and new presets started, the gate passed by other threads
#            meanwhile (the default: PresetOperations.*)
#   mapping  the mapping editor in its window and headless: zones edited,
#            added, copied, sliced and deleted, and a restore while the
#            editor shows a zone (the default: every mapping test but the
#            10,000-region list, minutes under the sanitizers, which the region
#            list fuzz target covers; the window tests start their own Xvfb)
#   all      everything the Linux ctest runs, through ctest in the sanitizer
#            tree: every area's test program, the control-rate and real-time
#            tests, the fuzz corpora replays, the render fingerprints, and the
#            VST3/VST2 and CLAP hosts, which load the plug-ins built in the
#            same tree, under the same sanitizers (the 10,000-region list is
#            left out as above), each within four times its Release time
#            limit (tests/CMakeLists.txt, kiv_test_time_limit).
# Usage: scripts/asan.sh [gtest filter]
#        scripts/asan.sh state|mapping [gtest filter]
#        scripts/asan.sh all [ctest options]
# (build tree: build-asan, or KIV_ASAN_BUILD_DIR).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${KIV_ASAN_BUILD_DIR:-$root/build-asan}"
jobs="${KIV_JOBS:-4}"

program="state"
case "${1:-}" in
    state | mapping | all)
        program="$1"
        shift
        ;;
esac

if [ ! -f "$build_dir/build.ninja" ]; then
    cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DKIV_SANITIZE=ON -DKIV_BUILD_BENCHMARKS=OFF >/dev/null
fi

# Every report ends the program that made it. Leaks are checked at each
# program's exit; those inside libraries outside this program that are left
# aside are listed, with why, in scripts/lsan.supp, and the framework's own
# undefined behaviour that is left aside in scripts/ubsan.supp.
# The runtime's record of thread-local blocks that libraries get through
# __tls_get_addr is left off: for the VST2 plug-in, whose editor runs in a
# child host process, it kept a block at a bogus address (0xfa0, 32 GB long),
# and the leak check at exit crashed walking it ("Tracer caught signal 11").
# Without the record the check scans less, so it can only report more.
export ASAN_OPTIONS="detect_leaks=1 halt_on_error=1 abort_on_error=1 intercept_tls_get_addr=0 ${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp print_suppressions=0 ${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 suppressions=$root/scripts/ubsan.supp ${UBSAN_OPTIONS:-}"

ten_thousand_regions="DroppedRegions.TenThousandRegionsStayOnTheTopKey"
if [ "$program" = "all" ]; then
    cmake --build "$build_dir" -j"$jobs"
    # A filter of exclusions only, which every GoogleTest program reads.
    export GTEST_FILTER="-$ten_thousand_regions"
    cd "$build_dir"
    exec ctest --output-on-failure -j"$jobs" "$@"
fi

case "$program" in
    state) default_filter="PresetOperations.*" ;;
    mapping) default_filter="*:-$ten_thousand_regions" ;;
esac
filter="${1:-$default_filter}"
cmake --build "$build_dir" -j"$jobs" --target "${program}_tests"
"$build_dir/tests/${program}_tests" --gtest_filter="$filter"
