#!/usr/bin/env bash
# Configures the one build tree shared by ./build.sh and ./test.sh.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${KIV_BUILD_DIR:-$root/build}"
if [ ! -f "$build_dir/build.ninja" ]; then
    cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
echo "$build_dir"
