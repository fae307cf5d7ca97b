#!/usr/bin/env bash
# Checks that the Windows plug-ins build reproducibly: the committed source is
# cloned into two folders of different names and depths, each clone builds the
# VST3, VST2 and CLAP modules from scratch (no compiler cache, its own codec
# libraries), one after the other, and the two results are compared byte for
# byte. The second build also runs with another time zone, locale, file mode
# mask and number of jobs. Where the results differ, the differing headers,
# sections and texts are printed.
#
#   scripts/check-reproducible.sh [commit]   default: HEAD of this checkout
#   KIV_REPRO_DIR=/path      work folder (default: a new folder under /tmp);
#                            kept when the check fails or KIV_REPRO_KEEP=1
#   KIV_JOBS=N               parallel jobs per build (default 3)
#   KIV_REPRO_SHARED_DEPS=1  both builds link the codec libraries of the shared
#                            cache (~/.cache/kiv-windows-deps) instead of each
#                            building its own: faster, but does not check them
#
# Takes a long time (two clean builds); not part of test.sh. Exits 0 when every
# module is the same in both builds, 1 when any differs, 2 when a build fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
commit="$(git -C "$root" rev-parse "${1:-HEAD}")"
jobs="${KIV_JOBS:-3}"
work="${KIV_REPRO_DIR:-$(mktemp -d /tmp/kiv-repro.XXXXXX)}"
mkdir -p "$work"
shared_deps="${KIV_REPRO_SHARED_DEPS:-0}"
shared_cache="$HOME/.cache/kiv-windows-deps"

log() { echo "[reproducible] $*" >&2; }

# Two folders whose paths differ in name and in length.
trees=("$work/a" "$work/bb/second-build-folder")

build_tree() {
    local tree="$1" name="$2" zone="$3" locale="$4" mask="$5" build_jobs="$6"
    rm -rf "$tree"
    mkdir -p "$(dirname "$tree")"
    git clone -q --no-checkout "$root" "$tree"
    git -C "$tree" checkout -q --detach "$commit"

    local deps_cache="$shared_cache"
    if [ "$shared_deps" != "1" ]; then
        deps_cache="$tree-deps"
        rm -rf "$deps_cache"
        mkdir -p "$deps_cache"
        # The unpacked source packages and the source index are taken from the
        # shared cache when it has them (no download); everything is built anew.
        for part in src apt; do
            if [ -d "$shared_cache/$part" ]; then
                cp -a "$shared_cache/$part" "$deps_cache/"
            fi
        done
        rm -rf "$deps_cache/src"/.fetch-* 2>/dev/null || true
    fi

    log "building $name in $tree (TZ=$zone, LC_ALL=$locale, umask $mask, $build_jobs jobs; log: $work/$name.log)"
    if ! (cd "$tree" && umask "$mask" && TZ="$zone" LC_ALL="$locale" CCACHE_DISABLE=1 KIV_JOBS="$build_jobs" \
            KIV_WINDOWS_DEPS_CACHE="$deps_cache" \
            KIV_WINDOWS_BUILD_DIR="$tree/build-windows" \
            "$tree/scripts/build-windows.sh" KivSampler_VST3 KivSampler_VST KivSampler_CLAP) \
            >"$work/$name.log" 2>&1; then
        log "the $name build failed:"
        tail -n 30 "$work/$name.log" >&2
        exit 2
    fi
}

log "commit $commit, work folder $work"
build_tree "${trees[0]}" first UTC C 022 "$jobs"
build_tree "${trees[1]}" second Pacific/Chatham C.UTF-8 002 "$(( jobs > 1 ? jobs - 1 : 2 ))"

artefacts=Release
first="${trees[0]}/build-windows/KivSampler_artefacts/$artefacts"
second="${trees[1]}/build-windows/KivSampler_artefacts/$artefacts"

# Every delivered file of the three formats (the VST3 bundle holds more than
# the module).
mapfile -t files < <(cd "$first" && find VST3 VST CLAP -type f | LC_ALL=C sort)
mapfile -t others < <(cd "$second" && find VST3 VST CLAP -type f | LC_ALL=C sort)
status=0
if [ "${files[*]}" != "${others[*]}" ]; then
    log "the two builds deliver different files:"
    diff <(printf '%s\n' "${files[@]}") <(printf '%s\n' "${others[@]}") >&2 || true
    status=1
fi
if [ ${#files[@]} -eq 0 ]; then
    log "no modules found under $first"
    exit 2
fi

objdump=x86_64-w64-mingw32-objdump
for file in "${files[@]}"; do
    if [ ! -f "$second/$file" ]; then
        continue
    fi
    if cmp -s "$first/$file" "$second/$file"; then
        echo "same      $file ($(stat -c %s "$first/$file") bytes, sha256 $(sha256sum "$first/$file" | cut -c1-16))"
        continue
    fi
    status=1
    echo "DIFFERENT $file: $(cmp -l "$first/$file" "$second/$file" 2>/dev/null | wc -l) bytes differ, first at $(cmp "$first/$file" "$second/$file" | sed 's/.*byte \([0-9]*\).*/\1/')"
    case "$file" in
        *.dll|*.vst3|*.clap)
            echo "  headers and sections (first build < > second build):"
            diff <("$objdump" -h -p "$first/$file" 2>/dev/null | sed 1,2d) \
                 <("$objdump" -h -p "$second/$file" 2>/dev/null | sed 1,2d) | head -n 40 | sed 's/^/    /' || true
            ;;
    esac
    echo "  texts found in only one build:"
    diff <(strings -n 6 "$first/$file" | LC_ALL=C sort -u) \
         <(strings -n 6 "$second/$file" | LC_ALL=C sort -u) | grep '^[<>]' | head -n 40 | sed 's/^/    /' || true
done

if [ $status -eq 0 ]; then
    log "reproducible: every module is the same in both builds"
    if [ "${KIV_REPRO_KEEP:-0}" != "1" ] && [ -z "${KIV_REPRO_DIR:-}" ]; then
        rm -rf "$work"
    fi
else
    log "NOT reproducible; the builds are kept in $work"
fi
exit $status
