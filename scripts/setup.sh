#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need (Debian 12).
# Skips apt-get when everything is already there.
set -euo pipefail

packages=(
    juce-modules-source juce-tools fst-dev cmake g++ ninja-build pkg-config ccache
    libasound2-dev libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev
    libxcomposite-dev libfreetype-dev libfontconfig1-dev libcurl4-gnutls-dev
    libgtk-3-dev libjack-jackd2-dev libflac-dev libvorbis-dev libogg-dev zlib1g-dev libmpg123-dev
    googletest libgtest-dev libbenchmark-dev libfluidsynth-dev xvfb libxtst-dev libxsimd-dev
    clang libclang-rt-14-dev flac vorbis-tools lame python3 util-linux libfuse3-dev fuse3
)

# `setup.sh windows`: also what the Windows cross-build and its Wine tests need
# (dpkg-dev unpacks the codec libraries' Debian source packages).
if [ "${1:-}" = "windows" ]; then
    packages+=(
        g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev llvm dpkg-dev
        wine wine64 xvfb xauth
    )
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
