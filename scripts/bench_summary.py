#!/usr/bin/env python3
"""Prints the benchmark figures of one run with their ratios and targets.

Reads the JSON files that scripts/bench.sh writes. Every instrument figure is
set beside the reference kernel and FluidSynth measured in the same run.
"""
import json
import sys

MIB = 1024.0 * 1024.0


def load(paths):
    rows = []
    for path in paths:
        try:
            with open(path) as f:
                rows += [b for b in json.load(f).get("benchmarks", []) if b.get("run_type", "iteration") == "iteration"]
        except (OSError, ValueError):
            pass
    return rows


def name_of(row):
    return row["name"].split("/manual_time")[0].split("/min_time")[0].split("/iterations")[0]


def fmt(value, digits=1):
    if value is None:
        return "-"
    if abs(value) >= 1000:
        return f"{value:,.0f}"
    return f"{value:.{digits}f}"


def main():
    rows = load(sys.argv[1:])
    by_name = {name_of(r): r for r in rows}

    reference = None
    fluid = None
    for key in ("Instrument/B2_typical", "Instrument/B1_one_voice"):
        if key in by_name and reference is None:
            reference = by_name[key].get("ref_ns")
            fluid = by_name[key].get("fluid_ns")

    targets = {
        "B0_idle": [("x_realtime", ">=", 2000.0)],
        "B2_typical": [("x_realtime", ">=", 40.0), ("vs_fluid", "<=", 3.0)],
        "B3_heavy": [("x_realtime", ">=", 12.0)],
    }

    instrument = [r for r in rows if name_of(r).startswith("Instrument/")]
    if instrument:
        print("Instrument (processBlock, 48 kHz, 64 frames, one core; ns per voice-layer-sample)")
        print(f"{'scenario':<18}{'x realtime':>12}{'ns/vls':>10}{'ref ns':>8}{'x ref':>8}{'fluid ns':>10}{'x fluid':>9}  fingerprint (rms, hash)  targets")
        for r in instrument:
            scenario = name_of(r).split("/", 1)[1]
            verdicts = []
            for counter, op, limit in targets.get(scenario, []):
                value = r.get(counter)
                met = value is not None and (value >= limit if op == ">=" else value <= limit)
                verdicts.append(f"{counter} {op} {limit:g}: {'met' if met else 'MISSED'}")
            print(f"{scenario:<18}{fmt(r.get('x_realtime')):>12}{fmt(r.get('ns_per_vls')):>10}{fmt(r.get('ref_ns'), 2):>8}"
                  f"{fmt(r.get('vs_ref')):>8}{fmt(r.get('fluid_ns'), 2):>10}{fmt(r.get('vs_fluid')):>9}"
                  f"  {r.get('rms', 0):.6g} {r.get('label', '')}  {'; '.join(verdicts)}")
        print()

    yardsticks = [r for r in rows if name_of(r).startswith(("Reference/", "FluidSynth/"))]
    if yardsticks:
        print("Yardsticks on their own (ns per voice-layer-sample; FluidSynth plays a stereo sample as two voices)")
        for r in yardsticks:
            print(f"  {name_of(r):<34}{fmt(r.get('ns_per_vls'), 2):>10}{fmt(r.get('x_realtime')):>12} x realtime")
        print()

    parts = [r for r in rows if name_of(r).split("/")[0] in ("PlayHead", "Stretch", "Grains", "Converter", "Effect", "NoteOnStorm")]
    if parts:
        print("Parts through processBlock (net = over the idle engine, per voice-layer-sample; effects per output sample)")
        print(f"{'part':<28}{'ns/sample':>11}{'net ns':>9}{'x ref':>8}{'x fluid':>9}")
        for r in parts:
            net = r.get("net_ns") if name_of(r).startswith("Effect/") else r.get("net_ns_per_vls")
            if name_of(r).startswith("NoteOnStorm"):
                print(f"{name_of(r):<28}{fmt(r.get('ns_per_sample')):>11}   {fmt(r.get('ns_per_note'))} ns per note-on, voices rendered included;"
                      f" {fmt(r.get('x_realtime'))} x realtime")
                continue
            per_voice = not name_of(r).startswith("Effect/")
            vs_ref = net / reference if (per_voice and net is not None and reference) else None
            vs_fluid = net / fluid if (per_voice and net is not None and fluid) else None
            print(f"{name_of(r):<28}{fmt(r.get('ns_per_sample')):>11}{fmt(net):>9}{fmt(vs_ref):>8}{fmt(vs_fluid):>9}")
        print()

    filters = [r for r in rows if name_of(r).startswith("BM_VoiceFilterMode/") and r.get("items_per_second")]
    if filters:
        print("Voice filter alone (ns per stereo sample, per voice)")
        for r in filters:
            ns = 1e9 / r["items_per_second"]
            ratios = ""
            if reference:
                ratios += f"  {ns / reference:6.1f} x ref"
            if fluid:
                ratios += f"  {ns / fluid:6.2f} x fluid voice-layer"
            print(f"  mode {name_of(r).split('/')[1]:>2}: {ns:8.1f}{ratios}")
        print()

    memory = [r for r in rows if name_of(r).startswith("InstanceHeap")]
    if memory:
        print("Memory of an instance with no samples (heap, every thread)")
        for r in memory:
            rate = name_of(r).split("/")[1]
            total = r.get("instance_bytes", 0.0)
            verdict = ""
            if rate == "96000":
                verdict = f"  target < 32 MiB: {'met' if total < 32 * MIB else 'MISSED'}"
            print(f"  {rate:>6} Hz: construction {r.get('construct_bytes', 0) / MIB:7.1f} MiB, prepareToPlay "
                  f"{r.get('prepare_bytes', 0) / MIB:7.1f} MiB, instance {total / MIB:7.1f} MiB{verdict}")
        print()

    known = ("Instrument/", "Reference/", "FluidSynth/", "PlayHead", "Stretch", "Grains", "Converter", "Effect", "NoteOnStorm",
             "InstanceHeap", "BM_VoiceFilterMode/")
    others = [r for r in rows if not name_of(r).startswith(known)]
    if others:
        print("Other benchmarks")
        for r in others:
            skip = {"name", "run_name", "run_type", "repetitions", "repetition_index", "threads", "iterations", "real_time",
                    "cpu_time", "time_unit", "family_index", "per_family_instance_index", "label", "aggregate_name", "error_occurred",
                    "error_message"}
            counters = ", ".join(f"{k}={fmt(v, 3)}" for k, v in r.items() if k not in skip and isinstance(v, (int, float)))
            print(f"  {name_of(r):<60} {r.get('real_time', 0):.4g} {r.get('time_unit', '')}  {counters}")


if __name__ == "__main__":
    main()
