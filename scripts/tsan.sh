#!/usr/bin/env bash
# Builds the state tests under ThreadSanitizer and runs the ones where threads
# meet: restores racing the mapping job, a host saving while samples load and
# presets load (the preset path, the program name and category, the zones'
# urls and status texts), notes played and ended by a host thread while states
# are restored and the gate is passed by other threads, and an offline program
# change on the rendering thread, restores whose files decode ahead on the
# loader's read-ahead threads; then the panel tests where a host thread
# automates a layer page's zone positions while the page shows, where a
# pasted layer is rebuilt on the loader's worker, and where drops and PASTE
# take their turn on a held worker. Only the state
# and panel test programs are built (the processor tests replace malloc to
# count allocations, which ThreadSanitizer's start-up does not survive).
# ./test.sh runs it last; any race fails it.
# Usage: scripts/tsan.sh [gtest filter]
# (build tree: build-tsan, or KIV_TSAN_BUILD_DIR).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${KIV_TSAN_BUILD_DIR:-$root/build-tsan}"
jobs="${KIV_JOBS:-4}"

if [ ! -f "$build_dir/build.ninja" ]; then
    # -O1 keeps the instrumented framework modules quick to compile; line
    # tables are enough for the reports.
    cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKIV_BUILD_BENCHMARKS=OFF \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
        -DCMAKE_C_FLAGS="-fsanitize=thread" \
        -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" \
        -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" \
        -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
fi
cmake --build "$build_dir" -j"$jobs" --target state_tests panels_tests

filter="${1:-PresetOperations.*:SampleLayers.*:StateDocument.*:RestoreReadAhead.*}"
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp ${TSAN_OPTIONS:-}"
"$build_dir/tests/state_tests" --gtest_filter="$filter"
"$build_dir/tests/panels_tests" --gtest_filter="${KIV_TSAN_PANEL_FILTER:-SamplerPanel.Automated*:LayerPages.CopyAndPaste*:LayerEditWindow.*}"
