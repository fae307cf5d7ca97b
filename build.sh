#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the plug-ins in Release and installs
# them where hosts look for them (~/.vst3, ~/.vst, ~/.clap).
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"

# `./build.sh windows`: cross-builds the Windows x64 plug-ins instead (see the
# README for installing them on Windows).
if [ "${1:-}" = "windows" ]; then
    windows_dir="$("$root/scripts/build-windows.sh" KivSampler_All | tail -n 1)"
    echo "Windows plug-ins in $windows_dir/KivSampler_artefacts/Release: VST3/Kiv-Sampler.vst3, VST/Kiv-Sampler.dll, CLAP/Kiv-Sampler.clap"
    exit 0
fi

"$root/scripts/setup.sh"
build_dir="$("$root/scripts/configure.sh" | tail -n 1)"
# KivSampler_All builds every plug-in format (the CLAP layer adds itself to it).
cmake --build "$build_dir" --target KivSampler_All -j"$(nproc)"
"$root/scripts/install.sh" "$build_dir"
