#!/usr/bin/env bash
# Checks the AVX2 builds of the engine's lane kernels (the objects of the
# *_avx2.cpp files): every symbol they define must be theirs alone, an xsimd
# template on the AVX2 architecture or a name that says "avx2". An inline
# function of a shared header compiled there with -mavx2 could otherwise be
# kept by the linker for every caller and fault on a CPU without AVX2.
#
# Usage: scripts/check_lane_objects.sh object...
set -euo pipefail
nm_tool="${NM:-nm}"
failures=0
checked=0
for object in $(tr ";" " " <<<"$*"); do
    case "$object" in *_avx2.cpp.o | *_avx2.cpp.obj) ;; *) continue ;; esac
    checked=$((checked + 1))
    # Defined, externally visible code (local symbols cannot be shared; shared
    # data such as the unwinder's personality reference holds no instruction).
    while read -r kind name; do
        case "$kind" in T | W | i) ;; *) continue ;; esac
        if ! grep -qi "avx2" <<<"$name"; then
            echo "$(basename "$object"): $kind $name is shared with baseline code" >&2
            failures=$((failures + 1))
        fi
    done < <("$nm_tool" -C --defined-only --extern-only "$object" | sed -E 's/^[0-9a-fA-F]* ?//')
done
if [ "$checked" -eq 0 ]; then
    echo "no AVX2 lane objects were given" >&2
    exit 1
fi
if [ "$failures" -gt 0 ]; then
    exit 1
fi
echo "$checked AVX2 lane objects define only their own symbols"
