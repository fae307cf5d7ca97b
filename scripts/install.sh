#!/usr/bin/env bash
# Copies the built plug-ins to the per-user plug-in folders that Linux hosts scan.
set -euo pipefail
build_dir="$1"
artefacts="$build_dir/KivSampler_artefacts/Release"

mkdir -p "$HOME/.vst3" "$HOME/.vst" "$HOME/.clap"

if [ -d "$artefacts/VST3/Kiv-Sampler.vst3" ]; then
    rm -rf "$HOME/.vst3/Kiv-Sampler.vst3"
    cp -r "$artefacts/VST3/Kiv-Sampler.vst3" "$HOME/.vst3/"
    echo "Installed $HOME/.vst3/Kiv-Sampler.vst3"
fi
if [ -f "$artefacts/VST/libKiv-Sampler.so" ]; then
    cp "$artefacts/VST/libKiv-Sampler.so" "$HOME/.vst/Kiv-Sampler.so"
    echo "Installed $HOME/.vst/Kiv-Sampler.so"
fi
if [ -f "$artefacts/CLAP/Kiv-Sampler.clap" ]; then
    cp "$artefacts/CLAP/Kiv-Sampler.clap" "$HOME/.clap/"
    echo "Installed $HOME/.clap/Kiv-Sampler.clap"
fi
