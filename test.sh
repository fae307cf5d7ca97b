#!/usr/bin/env bash
# Sets up the machine, builds everything (plug-ins, tests, benchmarks) and runs
# the whole test suite.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"

"$root/scripts/setup.sh"
# The one-way doors between the source folders, before anything is built.
"$root/scripts/check_includes.sh"
build_dir="$("$root/scripts/configure.sh" | tail -n 1)"
cmake --build "$build_dir" -j"$(nproc)"
cd "$build_dir"
ctest --output-on-failure -j"$(nproc)" "$@"
