#!/usr/bin/env bash
# Builds the codec and image libraries that the Windows plug-ins link and that
# Debian ships only for Linux (libogg, libvorbis, FLAC, mpg123, libpng,
# libjpeg-turbo), from Debian's own source packages, as static MinGW-w64
# libraries. The result is cached outside the repository and rebuilt only when
# this script changes.
#
#   scripts/build-windows-deps.sh            builds into ~/.cache/kiv-windows-deps
#   KIV_WINDOWS_DEPS_CACHE=/path ...         another cache folder
#   KIV_JOBS=N                               parallel jobs (default 2)
#
# Prints the install prefix on its last line.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cache="${KIV_WINDOWS_DEPS_CACHE:-$HOME/.cache/kiv-windows-deps}"
prefix="$cache/prefix"
jobs="${KIV_JOBS:-2}"
toolchain="$root/scripts/mingw-w64-x86_64.cmake"

packages=(libogg libvorbis flac mpg123 libpng1.6 libjpeg-turbo)

# The stamp holds a hash of this script and the toolchain: a change to either
# rebuilds everything, otherwise the cached prefix is used as it stands.
recipe_hash="$(cat "$0" "$toolchain" | sha256sum | cut -c1-16)"
if [ -f "$prefix/.kiv-deps-$recipe_hash" ]; then
    echo "$prefix"
    exit 0
fi

log() { echo "[windows-deps] $*" >&2; }

# Two builds sharing the cache (two worktrees, a developer and a test run)
# take turns; the second then finds the first one's result.
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
if [ -f "$prefix/.kiv-deps-$recipe_hash" ]; then
    echo "$prefix"
    exit 0
fi

# A private apt configuration with deb-src lines, so the machine's own
# /etc/apt stays as it is.
apt_dir="$cache/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
sources="$apt_dir/sources.list"
{
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm-updates main"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security bookworm-security main"
} > "$sources"
apt_opts=(-o "Dir::Etc::SourceList=$sources" -o Dir::Etc::SourceParts=/dev/null
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
          -o APT::Sandbox::User=root)
src_dir="$cache/src"
mkdir -p "$src_dir"

# Fetches and unpacks one source package into $src_dir/<package>. A mirror may
# lack the newest upload's files (a security update not yet mirrored, a
# detached upstream signature): then the next older version in the index is
# taken.
fetch_source() {
    local package="$1" dest="$src_dir/$package"
    if [ -f "$dest/.unpacked" ]; then
        return
    fi
    local versions
    versions="$(apt-cache "${apt_opts[@]}" showsrc "$package" 2>/dev/null \
        | awk '/^Package: /{p=$2} /^Version: /{ if (p=="'"$package"'") print $2 }' \
        | sort -u | sort -r -V)"
    if [ -z "$versions" ]; then
        log "no source package $package in the index"
        return 1
    fi
    local work="$src_dir/.fetch-$package"
    local version
    for version in $versions; do
        rm -rf "$work" && mkdir -p "$work"
        if (cd "$work" && apt-get "${apt_opts[@]}" -q source --download-only "$package=$version" >/dev/null 2>&1); then
            :
        elif ls "$work"/*.orig.tar.* >/dev/null 2>&1 && ls "$work"/*.debian.tar.* >/dev/null 2>&1; then
            # Only an optional piece (the upstream signature) is missing.
            :
        else
            log "$package $version is not fetchable, trying an older version"
            continue
        fi
        local dsc
        dsc="$(ls "$work"/*.dsc)"
        rm -rf "$dest"
        # The unpacked tree is checked by apt's index hashes; the detached
        # upstream signature that some mirrors miss is not needed for that.
        (cd "$work" && dpkg-source --no-check -x "$(basename "$dsc")" unpacked >/dev/null 2>&1) \
            || unpack_by_hand "$work"
        mv "$work/unpacked" "$dest"
        rm -rf "$work"
        touch "$dest/.unpacked"
        log "$package $version unpacked"
        return
    done
    log "no version of $package could be fetched"
    return 1
}

# dpkg-source refuses a tree whose .dsc lists a file the mirror lacks: unpack
# the upstream tarball and apply Debian's patch series the way quilt would.
unpack_by_hand() {
    local work="$1"
    mkdir -p "$work/unpacked"
    tar -xf "$(ls "$work"/*.orig.tar.* | grep -v '\.asc$' | head -n 1)" -C "$work/unpacked" --strip-components=1
    tar -xf "$(ls "$work"/*.debian.tar.*)" -C "$work/unpacked"
    if [ -f "$work/unpacked/debian/patches/series" ]; then
        local patch
        grep -v '^\s*#' "$work/unpacked/debian/patches/series" | while read -r patch _; do
            [ -n "$patch" ] || continue
            patch -d "$work/unpacked" -p1 -s < "$work/unpacked/debian/patches/$patch"
        done
    fi
}

cmake_build() {
    local name="$1" source="$2"
    shift 2
    local build="$cache/build/$name"
    rm -rf "$build" && mkdir -p "$cache/build"
    log "building $name"
    cmake -S "$source" -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DKIV_WINDOWS_DEPS="$prefix" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
        -DBUILD_SHARED_LIBS=OFF \
        -DCMAKE_C_COMPILER_LAUNCHER= \
        "-DCMAKE_C_FLAGS=-ffile-prefix-map=$cache=/kiv/windows-deps" \
        "$@" >"$build.log" 2>&1 || { tail -n 30 "$build.log" >&2; return 1; }
    cmake --build "$build" -j"$jobs" >>"$build.log" 2>&1 || { tail -n 30 "$build.log" >&2; return 1; }
    cmake --install "$build" >>"$build.log" 2>&1 || { tail -n 30 "$build.log" >&2; return 1; }
}

log "updating the private source index"
apt-get "${apt_opts[@]}" -q update >/dev/null 2>&1 || log "index update failed, using the previous index"
for package in "${packages[@]}"; do
    fetch_source "$package"
done

rm -rf "$prefix"
mkdir -p "$prefix"

cmake_build libogg "$src_dir/libogg" -DINSTALL_DOCS=OFF -DBUILD_TESTING=OFF
cmake_build libvorbis "$src_dir/libvorbis" -DBUILD_TESTING=OFF
cmake_build flac "$src_dir/flac" -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF \
    -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DBUILD_CXXLIBS=OFF -DWITH_OGG=OFF -DWITH_STACK_PROTECTOR=OFF
cmake_build mpg123 "$src_dir/mpg123/ports/cmake" -DBUILD_LIBOUT123=OFF -DBUILD_PROGRAMS=OFF \
    -DNETWORK=OFF -DUSE_MODULES=OFF
cmake_build libpng "$src_dir/libpng1.6" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON
cmake_build libjpeg-turbo "$src_dir/libjpeg-turbo" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
    -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF -DWITH_JAVA=OFF

# JUCE's JPEG reader includes libjpeg's private jpegint.h.
cp "$src_dir/libjpeg-turbo/jpegint.h" "$prefix/include/"
# windows.h (through rpcndr.h) defines `boolean` before jconfig.h is read, and
# jconfig.h then leaves out its typedef; JUCE includes jpeglib.h inside a
# namespace and names that namespace's `boolean`. Both are unsigned char, so
# declaring it always keeps the ABI.
sed -i 's|^#ifndef __RPCNDR_H__.*$|#if 1 /* always: JUCE names the typedef in its own namespace */|' "$prefix/include/jconfig.h"
grep -q '^#if 1 /\* always' "$prefix/include/jconfig.h"
# FLAC's headers mark their functions dllimport unless told the library is static.
sed -i 's|^Cflags: \(.*\)$|Cflags: \1 -DFLAC__NO_DLL|' "$prefix/lib/pkgconfig/flac.pc"

touch "$prefix/.kiv-deps-$recipe_hash"
log "done"
echo "$prefix"
