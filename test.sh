#!/usr/bin/env bash
# Sets up the machine, builds everything (plug-ins, tests, benchmarks) for
# Linux and the plug-ins and their test programs for Windows, and runs the
# whole test suite, the Windows tests under Wine included.
#
# Last, the tests where threads meet run again under ThreadSanitizer
# (scripts/tsan.sh, its own build tree of the state tests alone): a race fails
# the run.
#
#   ./test.sh [ctest options]          everything
#   ./test.sh windows [gtest options]  the Windows leg alone
#   KIV_WINDOWS_TESTS=0 ./test.sh      the Linux build and tests alone
#   KIV_TSAN_TESTS=0 ./test.sh         without the ThreadSanitizer leg
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"

if [ "${1:-}" = "windows" ]; then
    shift
    windows_dir="$("$root/scripts/build-windows.sh" | tail -n 1)"
    # The Linux build's renders of the benchmark rows, which the Windows
    # build's renders are compared with.
    build_dir="$("$root/scripts/configure.sh" | tail -n 1)"
    cmake --build "$build_dir" -j"$(nproc)" --target kiv_scenario_render >&2
    export KIV_LINUX_SCENARIO_RENDER="$build_dir/tests/kiv_scenario_render"
    exec "$root/tests/windows/run-wine-tests.sh" "$windows_dir" "$@"
fi

with_windows="${KIV_WINDOWS_TESTS:-1}"
if [ "$with_windows" = "1" ]; then
    "$root/scripts/setup.sh" windows
else
    "$root/scripts/setup.sh"
fi
# The one-way doors between the source folders, before anything is built.
"$root/scripts/check_includes.sh"
build_dir="$("$root/scripts/configure.sh" | tail -n 1)"
# The Wine run is a test of the Linux tree's suite, over the Windows tree.
cmake -DKIV_WINDOWS_TESTS="$([ "$with_windows" = "1" ] && echo ON || echo OFF)" "$build_dir" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
if [ "$with_windows" = "1" ]; then
    "$root/scripts/build-windows.sh" >/dev/null
fi
(cd "$build_dir" && ctest --output-on-failure -j"$(nproc)" "$@")
if [ "${KIV_TSAN_TESTS:-1}" = "1" ]; then
    KIV_JOBS="$(nproc)" "$root/scripts/tsan.sh"
fi
