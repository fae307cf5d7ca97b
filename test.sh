#!/usr/bin/env bash
# Sets up the machine, builds everything (plug-ins, tests, benchmarks) and runs
# the whole test suite.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"

# `./test.sh windows [gtest options]`: the Windows leg alone. Cross-builds the
# Windows plug-ins and their test host, then runs the host under Wine.
if [ "${1:-}" = "windows" ]; then
    shift
    windows_dir="$("$root/scripts/build-windows.sh" | tail -n 1)"
    exec "$root/tests/windows/run-wine-tests.sh" "$windows_dir" "$@"
fi

"$root/scripts/setup.sh"
# The one-way doors between the source folders, before anything is built.
"$root/scripts/check_includes.sh"
build_dir="$("$root/scripts/configure.sh" | tail -n 1)"
cmake --build "$build_dir" -j"$(nproc)"
cd "$build_dir"
ctest --output-on-failure -j"$(nproc)" "$@"
