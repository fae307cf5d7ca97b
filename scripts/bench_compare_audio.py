#!/usr/bin/env python3
"""Compares the instrument benchmarks' rendered seconds of two builds by level.

    KIV_BENCH_AUDIO_DIR=/tmp/before ./scripts/bench.sh --benchmark_filter=Instrument
    ... change the engine ...
    KIV_BENCH_AUDIO_DIR=/tmp/after ./scripts/bench.sh --benchmark_filter=Instrument
    ./scripts/bench_compare_audio.py /tmp/before /tmp/after [limit dB, default -70]

For each scenario in both folders: the rms of the difference over the rms of
the first folder's signal, in dB (both channels), and the largest difference
of one sample. Exits with 1 when a scenario differs by more than the limit or
lacks a counterpart.
"""
import array
import math
import os
import sys


def read(path):
    values = array.array("f")
    with open(path, "rb") as f:
        values.frombytes(f.read())
    if sys.byteorder != "little":
        values.byteswap()
    return values


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    before, after = sys.argv[1], sys.argv[2]
    limit = float(sys.argv[3]) if len(sys.argv) > 3 else -70.0
    names = sorted(n for n in os.listdir(before) if n.endswith(".f32"))
    failed = False
    for name in names:
        other = os.path.join(after, name)
        if not os.path.exists(other):
            print(f"{name:<32} missing in {after}")
            failed = True
            continue
        a, b = read(os.path.join(before, name)), read(other)
        if len(a) != len(b):
            print(f"{name:<32} lengths differ: {len(a)} and {len(b)} values")
            failed = True
            continue
        signal = sum(x * x for x in a)
        diff = sum((x - y) * (x - y) for x, y in zip(a, b))
        peak = max((abs(x - y) for x, y in zip(a, b)), default=0.0)
        if diff == 0.0:
            print(f"{name:<32} identical")
            continue
        level = 10.0 * math.log10(diff / signal) if signal > 0.0 else math.inf
        verdict = "within" if level < limit else "OVER"
        failed |= level >= limit
        print(f"{name:<32} difference {level:8.1f} dB of the signal ({verdict} {limit:g} dB),"
              f" rms {math.sqrt(diff / len(a)):.3g}, largest {peak:.3g}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
