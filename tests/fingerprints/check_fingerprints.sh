#!/usr/bin/env bash
# Renders the fingerprinted second of every benchmark row at the lane width
# this CPU chooses and again held at SSE2, and fails unless each fingerprint
# is the one bench/fingerprints.txt records: a change of the sound must be
# meant, and recorded there in the same commit.
#
# Usage: check_fingerprints.sh <kiv_scenario_render> <fingerprints.txt>
set -euo pipefail
render="$1"
recorded="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

failures=0
for width in chosen sse2; do
    if [ "$width" = sse2 ]; then
        KIV_LANES=sse2 "$render" "$scratch/$width" >"$scratch/$width.txt"
    else
        "$render" "$scratch/$width" >"$scratch/$width.txt"
    fi
    while read -r name expected; do
        case "$name" in '' | '#'*) continue ;; esac
        line="$(grep -E "^$name[[:space:]]" "$scratch/$width.txt" || true)"
        got="$(sed -nE 's/.*fp=([0-9a-f]+).*/\1/p' <<<"$line")"
        if [ "$got" != "$expected" ]; then
            echo "$name ($width): fp=${got:-none}, recorded $expected: $line" >&2
            failures=$((failures + 1))
        fi
    done <"$recorded"
    cat "$scratch/$width.txt"
done
[ "$failures" -eq 0 ]
