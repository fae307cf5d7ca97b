#!/usr/bin/env bash
# Builds and runs every benchmark on one core, three times, and prints each
# figure as median [min-max] with its ratio to the reference kernel and to
# FluidSynth measured in the same process, and each target met or missed.
#
#   ./scripts/bench.sh                            everything (ten minutes or so)
#   ./scripts/bench.sh --benchmark_filter=Instrument   some (Google Benchmark options)
#   KIV_BENCH_CORE=2 ./scripts/bench.sh           pinned to another core
#   KIV_BENCH_RUNS=1 ./scripts/bench.sh           one run instead of three
#
# The JSON of the run is kept in build/bench-results/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$("$root/scripts/configure.sh" | tail -n 1)"
cmake --build "$build_dir" --target kiv_benchmarks kiv_memory_benchmarks >/dev/null

pin=()
if command -v taskset >/dev/null 2>&1; then
    pin=(taskset -c "${KIV_BENCH_CORE:-$(( $(nproc) - 1 ))}")
fi

# FluidSynth is built with OpenMP: keep its worker threads from spinning on
# the measured core between its calls.
export OMP_NUM_THREADS=1 OMP_WAIT_POLICY=PASSIVE

results="$build_dir/bench-results"
mkdir -p "$results"
runs=(--benchmark_repetitions="${KIV_BENCH_RUNS:-3}")
"${pin[@]}" "$build_dir/bench/kiv_benchmarks" "${runs[@]}" --benchmark_out="$results/render.json" --benchmark_out_format=json "$@"
"${pin[@]}" "$build_dir/bench/kiv_memory_benchmarks" --benchmark_out="$results/memory.json" --benchmark_out_format=json
echo
python3 "$root/scripts/bench_summary.py" "$results/render.json" "$results/memory.json"
