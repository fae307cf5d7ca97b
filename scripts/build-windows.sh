#!/usr/bin/env bash
# Cross-builds the Windows x64 plug-ins (Kiv-Sampler.vst3, the VST2
# Kiv-Sampler.dll and Kiv-Sampler.clap) in Release with Debian's MinGW-w64,
# together with the console host that tests them under Wine.
#
#   scripts/build-windows.sh [target...]    default: the plug-ins and the host
#   KIV_WINDOWS_BUILD_DIR=...               build tree (default: build-windows)
#   KIV_JOBS=N                              parallel jobs (default: all cores)
#
# Prints the build tree on its last line; the plug-ins are under
# KivSampler_artefacts/Release/{VST3,VST,CLAP}.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${KIV_WINDOWS_BUILD_DIR:-$root/build-windows}"
jobs="${KIV_JOBS:-$(nproc)}"

"$root/scripts/setup.sh" windows

# The framework writes its compile date into every module (__DATE__, __TIME__):
# the last commit's time keeps two builds of one commit byte for byte the same.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 0)"
fi
export SOURCE_DATE_EPOCH
deps_prefix="$(KIV_JOBS="$jobs" "$root/scripts/build-windows-deps.sh" | tail -n 1)"

if [ ! -f "$build_dir/build.ninja" ]; then
    cmake -S "$root" -B "$build_dir" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/scripts/mingw-w64-x86_64.cmake" \
        -DKIV_WINDOWS_DEPS="$deps_prefix" \
        -DCMAKE_BUILD_TYPE=Release \
        -DKIV_BUILD_TESTS=OFF \
        -DKIV_BUILD_BENCHMARKS=OFF \
        -DKIV_BUILD_WINDOWS_HOST=ON >&2
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(KivSampler_All kiv_windows_host)
fi
cmake --build "$build_dir" -j"$jobs" --target "${targets[@]}" >&2
echo "$build_dir"
