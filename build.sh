#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the plug-ins in Release and installs
# them where hosts look for them (~/.vst3, ~/.vst, ~/.clap).
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"

"$root/scripts/setup.sh"
build_dir="$("$root/scripts/configure.sh" | tail -n 1)"
# KivSampler_All builds every plug-in format (the CLAP layer adds itself to it).
cmake --build "$build_dir" --target KivSampler_All -j"$(nproc)"
"$root/scripts/install.sh" "$build_dir"
