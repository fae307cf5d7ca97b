#!/usr/bin/env python3
"""Prints the benchmark figures of one or more runs with their ratios and targets.

Reads the JSON files that scripts/bench.sh writes. A row run several times
(--benchmark_repetitions) is shown as median [min - max] over its runs. Every
instrument figure is set beside the reference kernel and FluidSynth timed
rep by rep in the same process, and every instrument row must show the same
fingerprint in every run.
"""
import json
import os
import statistics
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
    name = row.get("run_name", row["name"])
    for suffix in ("/manual_time", "/min_time", "/iterations", "/repeats"):
        name = name.split(suffix)[0]
    return name


def fmt(value, digits=1):
    if value is None:
        return "-"
    if abs(value) >= 1000:
        return f"{value:,.0f}"
    return f"{value:.{digits}f}"


class Row:
    """One benchmark over its runs."""

    def __init__(self, name):
        self.name = name
        self.runs = []

    def values(self, counter):
        return [r[counter] for r in self.runs if isinstance(r.get(counter), (int, float))]

    def median(self, counter):
        v = self.values(counter)
        return statistics.median(v) if v else None

    def spread(self, counter, digits=1):
        """median, or median [min-max] when there is more than one run."""
        v = self.values(counter)
        if not v:
            return "-"
        if len(v) == 1:
            return fmt(v[0], digits)
        return f"{fmt(statistics.median(v), digits)} [{fmt(min(v), digits)}-{fmt(max(v), digits)}]"

    def labels(self):
        return sorted({r.get("label", "") for r in self.runs})


def recorded_fingerprints():
    """The fingerprints kept in bench/fingerprints.txt, by row."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench", "fingerprints.txt")
    recorded = {}
    try:
        with open(path) as f:
            for line in f:
                words = line.split()
                if len(words) == 2 and not words[0].startswith("#"):
                    recorded[words[0]] = "fp=" + words[1]
    except OSError:
        pass
    return recorded


def grouped(rows):
    order, by_name = [], {}
    for r in rows:
        if r.get("error_occurred"):
            continue
        name = name_of(r)
        if name not in by_name:
            by_name[name] = Row(name)
            order.append(name)
        by_name[name].runs.append(r)
    return [by_name[n] for n in order]


LARGE_ROWS = ("NoteOnBlocks/", "AudioWaitDuringSave/", "AudioWaitDuringReload/", "GatePass/")

TARGETS = {
    "B0_idle": [("x_realtime", ">=", 2000.0)],
    "B0_idle_after_release": [("x_realtime", ">=", 1000.0)],
    "B2_typical": [("x_realtime", ">=", 40.0), ("vs_fluid", "<=", 3.0)],
    "B3_heavy": [("x_realtime", ">=", 12.0)],
    "B4_grain_ceiling": [("x_realtime", ">=", 4.0)],
}


# Rows that time what the tests count (GRAIN's work per frame, the message
# thread's files, a run's steps after a stop): (counter, op, goal, label).
TIMED_ELSEWHERE = ("GrainPath", "FirstBlockAtNewRate", "EditorHold", "Sf2Cancel")


def timed_goals(name):
    if name.startswith("GrainPath"):
        # The top pitch (path 2) was held to half the block; the others to the block and 3x NO STRETCH.
        if "path:2" in name:
            return [("x_budget", "<", 0.5, "x block")]
        return [("x_budget", "<", 1.0, "x block"), ("x_nostretch", "<", 3.0, "x NO STRETCH")]
    if name.startswith("FirstBlockAtNewRate"):
        return [("first_us", "<", 333.3, "first block us")]
    if name.startswith("Sf2Cancel"):
        return [("stop_ms", "<", 500.0, "stop ms")]
    if name.startswith("EditorHold"):
        return [("held_ms", "<", 50.0, "held ms"), ("call_ms", "<", 50.0, "call ms"),
                ("step_ms", "<", 50.0, "step ms"), ("stop_ms", "<", 500.0, "stop ms")]
    return []


# A stretch mode's voices on a path cost at most this many times the same
# voices in NO STRETCH (LayerReadBound's calibration, ARCHITECTURE.md).
PATH_GOAL = 3.0


HOLD_GOAL_MS = 50.0


def goal_verdict(value):
    if value is None:
        return "-"
    return "goal met" if value <= HOLD_GOAL_MS else "goal MISSED"


def main():
    rows = grouped(load(sys.argv[1:]))
    errors = [r for r in load(sys.argv[1:]) if r.get("error_occurred")]

    instrument = [r for r in rows if r.name.startswith("Instrument/")]
    recorded = recorded_fingerprints()
    if instrument:
        runs = max(len(r.runs) for r in instrument)
        print(f"Instrument (processBlock, 48 kHz, 64 frames, one core; {runs} run(s): median [min-max])")
        print("  ns per voice-layer-sample; ref and fluid timed rep by rep with the instrument in the same process;")
        print("  fluid per voice = per FluidSynth voice as counted while it played (two per stereo note)")
        for r in instrument:
            scenario = r.name.split("/", 1)[1]
            print(f"  {scenario}")
            print(f"      x realtime {r.spread('x_realtime')}   ns/sample {r.spread('ns_per_sample')}   voices {fmt(r.median('voices'), 0)}"
                  f"   reps {fmt(r.median('reps'), 0)}")
            if r.values("ns_per_vls"):
                print(f"      ns/vls {r.spread('ns_per_vls')}   ref {r.spread('ref_ns', 2)} (x{r.spread('vs_ref')})")
            if r.values("fluid_ns"):
                print(f"      fluid {r.spread('fluid_ns', 2)} per voice-layer (x{r.spread('vs_fluid')}),"
                      f" {r.spread('fluid_ns_voice', 2)} per voice (x{r.spread('vs_fluid_voice')}),"
                      f" {fmt(r.median('fluid_voices'), 1)} voices")
            labels = r.labels()
            same = "same in every run" if len(labels) == 1 else "DIFFERS BETWEEN RUNS"
            kept = recorded.get(scenario)
            if kept is None:
                kept_text = "none recorded"
            elif labels == [kept]:
                kept_text = "as recorded in bench/fingerprints.txt"
            else:
                kept_text = f"CHANGED: bench/fingerprints.txt has {kept}"
            print(f"      fingerprint rms {fmt(r.median('rms'), 6)} {', '.join(labels)} ({same}; {kept_text})")
            verdicts = []
            for counter, op, limit in TARGETS.get(scenario, []):
                value = r.median(counter)
                met = value is not None and (value >= limit if op == ">=" else value <= limit)
                verdicts.append(f"{counter} {op} {limit:g}: {'met' if met else 'MISSED'}")
            if verdicts:
                print(f"      targets (medians): {'; '.join(verdicts)}")
        print()

    parts = [r for r in rows if r.name.split("/")[0] in ("PlayHead", "Stretch", "Grains", "Converter", "Effect", "NoteOnStorm")]
    if parts:
        print("Parts through processBlock (ns per output sample of the whole instrument; net = over the idle engine,")
        print("per voice-layer-sample; effects: gross, beside the same voices without the effect timed in turn)")
        for r in parts:
            if r.name.startswith("NoteOnStorm"):
                print(f"  {r.name:<32}{r.spread('ns_per_sample'):>24} ns/sample   {r.spread('ns_per_note')} ns per note-on,"
                      f" voices rendered included; {r.spread('x_realtime')} x realtime")
            elif r.name.startswith("Effect/"):
                print(f"  {r.name:<32}{r.spread('ns_per_sample'):>24} ns/sample   without it {r.spread('plain_ns_per_sample')}"
                      f"   alone (no notes) {r.spread('alone_ns_per_sample')}")
            else:
                print(f"  {r.name:<32}{r.spread('ns_per_sample'):>24} ns/sample   net {r.spread('net_ns_per_vls')} ns/vls")
        print()

    filters = [r for r in rows if r.name.startswith("BM_VoiceFilterMode/") and r.values("items_per_second")]
    if filters:
        print("Voice filter alone (ns per stereo sample, per voice)")
        for r in filters:
            ns = [1e9 / v for v in r.values("items_per_second")]
            print(f"  mode {r.name.split('/')[1]:>2}: {fmt(statistics.median(ns))}")
        print()

    decode = [r for r in rows if r.name.startswith(("BM_Decode", "BM_Codec", "BM_MemoryRead"))]
    if decode:
        print("Sample decoding (MB of file per second of the thread's CPU)")
        for r in decode:
            extra = ""
            if r.values("wall_MB_per_s"):
                extra += f"   wall {r.spread('wall_MB_per_s')} MB/s"
            if r.values("x_codec_alone"):
                extra += f"   x codec alone {r.spread('x_codec_alone', 2)}"
            mb = r.spread("MB_per_s") if r.values("MB_per_s") else \
                fmt(statistics.median(r.values("bytes_per_second")) / 1e6) if r.values("bytes_per_second") else "-"
            print(f"  {r.name:<36}{mb:>26} MB/s{extra}")
        print()

    memory = [r for r in rows if r.name.startswith("InstanceHeap")]
    if memory:
        print("Memory of an instance with no samples (heap, every thread)")
        for r in memory:
            rate = r.name.split("/")[1]
            total = r.median("instance_bytes") or 0.0
            verdict = ""
            if rate == "96000":
                verdict = f"  target < 32 MiB: {'met' if total < 32 * MIB else 'MISSED'}"
            print(f"  {rate:>6} Hz: construction {(r.median('construct_bytes') or 0) / MIB:7.1f} MiB, prepareToPlay "
                  f"{(r.median('prepare_bytes') or 0) / MIB:7.1f} MiB, instance {total / MIB:7.1f} MiB{verdict}")
        print()

    timed = [r for r in rows if r.name.startswith(TIMED_ELSEWHERE)]
    if timed:
        print("Times the tests leave to the benchmarks (the tests count the work; medians beside their goals)")
        for r in timed:
            figures, verdicts = [], []
            for counter, op, limit, label in timed_goals(r.name):
                value = r.median(counter)
                if value is None:
                    continue
                met = value < limit if op == "<" else value <= limit
                figures.append(f"{label} {r.spread(counter, 2)}")
                verdicts.append(f"{label} {op} {limit:g}: {'met' if met else 'MISSED'}")
            labels = [label for label in r.labels() if label and not label.startswith("fp=")]
            print(f"  {r.name:<28}{', '.join(labels)}")
            if r.name.startswith("GrainPath"):
                print(f"      GRAIN {r.spread('grain_ms', 3)} ms, NO STRETCH {r.spread('nostretch_ms', 3)} ms per block")
            if figures:
                print(f"      {', '.join(figures)}; goals: {'; '.join(verdicts)}")
        print()

    paths = {}
    for r in rows:
        if r.name.startswith("BM_EngineRenderGrainPath/"):
            paths[int(r.name.split("/")[1])] = r
    if paths:
        print("Stretch paths: twelve voices in a stretch mode beside the same voices in NO STRETCH on the same path")
        print(f"  (thread CPU per block; goal: at most {PATH_GOAL:g}x NO STRETCH, and the slowest hundredth of the blocks"
              f" (p99) within the budget)")
        for index in sorted(paths):
            if index % 2 == 0 or index - 1 not in paths:
                continue
            mode, plain = paths[index], paths[index - 1]
            label = (mode.labels() or [""])[0]
            name = label.split(" ", 1)[1] if " " in label else mode.name
            ratios = [m / p for m, p in zip(mode.values("cpu_ms_per_block"), plain.values("cpu_ms_per_block")) if p > 0]
            ratio = statistics.median(ratios) if ratios else None
            slowest = mode.median("p99_cpu_ms")
            budget = None
            if mode.median("cpu_ms_per_block") and mode.median("budgets"):
                budget = mode.median("cpu_ms_per_block") / mode.median("budgets")
            slowest_budgets = slowest / budget if slowest is not None and budget else None
            plain_slowest = plain.median("p99_cpu_ms") / budget if plain.median("p99_cpu_ms") is not None and budget else None
            met = ratio is not None and ratio <= PATH_GOAL and slowest_budgets is not None and slowest_budgets <= 1.0
            print(f"  {name:<36} x{fmt(ratio, 2):>6} NO STRETCH   {fmt(mode.median('budgets'), 2)} budgets a block"
                  f" (NO STRETCH {fmt(plain.median('budgets'), 2)}), p99 {fmt(slowest_budgets, 2)}"
                  f" (NO STRETCH {fmt(plain_slowest, 2)}); reads {fmt(mode.median('reads'), 1)},"
                  f" grain frames {fmt(mode.median('grain_frames'), 1)}: {'met' if met else 'MISSED'}")
        print()

    extremes = [r for r in rows if r.name.startswith("BM_EngineRenderTuningExtremes/")]
    if extremes:
        names = {"0": ".tun 1e7 cents", "1": "MTS 1e9 Hz", "2": "MTS largest double", "3": "MTS +150 semitones"}
        print("Tuning extremes (twelve voices, blocks of 128 at 44.1 kHz from the note-ons; equal temperament timed in the same run)")
        for r in extremes:
            ratio = r.median("vs_equal")
            verdict = "-" if ratio is None else ("met" if ratio <= 2.0 else "MISSED")
            print(f"  {names.get(r.name.split('/')[1], r.name):<22} {r.spread('ms_per_block', 3):>24} ms/block (slowest {r.spread('slowest_ms', 2)})"
                  f"   equal temperament {r.spread('equal_ms_per_block', 3)} (slowest {r.spread('equal_slowest_ms', 2)})"
                  f"   x{r.spread('vs_equal', 2)}   goal <= 2x: {verdict}")
        print()

    large = [r for r in rows if r.name.startswith(LARGE_ROWS)]
    if large:
        print("Large instruments on the audio thread (ms; 4 layers x Z zones)")
        by_name = {r.name: r for r in large}
        base = by_name.get("NoteOnBlocks/10")
        for r in large:
            if r.name.startswith("NoteOnBlocks/"):
                line = f"  {r.name:<28} blocks of 12 note-ons: mean {r.spread('mean_block_ms', 3)}, worst {r.spread('worst_block_ms', 3)}"
                if base is not None and r is not base and base.median("mean_block_ms"):
                    ratio = r.median("mean_block_ms") / base.median("mean_block_ms")
                    line += f"   x{ratio:.2f} of 4 x 10"
                    if r.name == "NoteOnBlocks/50000":
                        line += f"   goal <= 1.5: {'met' if ratio <= 1.5 else 'MISSED'}"
                print(line)
            elif r.name.startswith("AudioWaitDuring"):
                added = r.median("added_wait_ms")
                verdict = "met" if added is not None and added <= 1.0 else "MISSED"
                realtime = "" if r.median("realtime_priority") else " (audio thread without real-time priority)"
                print(f"  {r.name:<28} longest block {r.spread('worst_block_ms', 3)} (without it {r.spread('without_worst_block_ms', 3)}),"
                      f" added {r.spread('added_wait_ms', 3)}, mean {r.spread('mean_block_ms', 3)},"
                      f" blocks over 1 ms per 1000 {r.spread('slow_per_1000_blocks', 1)} (without it {r.spread('without_slow_per_1000_blocks', 1)}),"
                      f" {fmt(r.median('blocks_held_by_gate'), 0)} blocks held by the gate{realtime}"
                      f"   goal no added wait (within 1 ms): {verdict}")
            else:
                print(f"  {r.name:<28} {fmt(r.median('real_time'), 3)} ms per pass through the loading gate")
        print()

    holds = [r for r in rows if r.name.startswith(("MappingPageHolds/", "EditorOpen", "Sf2ApplyAndClose"))
             and not r.name.startswith("EditorOpenAndClose")]
    if holds:
        print(f"Editor holds in the real window (ms the message thread held; median of 10 [longest]; goal <= {HOLD_GOAL_MS:g} ms)")
        for r in holds:
            if r.name.startswith("MappingPageHolds/"):
                parts = dict(p.split(":") for p in r.name.split("/")[1:] if ":" in p)
                zones, width = int(parts.get("zones", 0)), int(parts.get("width", 0))
                print(f"  mapping page, 4 x {zones:,} zones, {width}x{width * 720 // 1330}, 12 voices")
                for action in ("select", "arrow", "drag", "scroll", "zoom"):
                    key = action + "_ms"
                    print(f"      {action:<8}{r.spread(key):>20} [{fmt(r.median(key + '_max'))}]   {goal_verdict(r.median(key + '_max'))}")
            elif r.name.startswith("EditorOpen"):
                print(f"  opening the editor at scale 1 (again)  {r.spread('open_ms'):>12} [{fmt(r.median('open_ms_max'))}]"
                      f"   {goal_verdict(r.median('open_ms_max'))}   (its own processor time "
                      f"{r.spread('open_cpu_ms')} [{fmt(r.median('open_cpu_ms_max'))}]; first open in the process "
                      f"{r.spread('first_open_ms')})")
                if r.median('open_build_cpu_ms') is not None:
                    print(f"      its processor time by phase: building {r.spread('open_build_cpu_ms')},"
                          f" window {r.spread('open_window_cpu_ms')}, first paint {r.spread('open_paint_cpu_ms')}"
                          f" [{fmt(r.median('open_paint_cpu_ms_max'))}]")
            else:
                print(f"  applying a 50,000-zone SF2 import      {r.spread('apply_ms'):>12}   {goal_verdict(r.median('apply_ms'))}")
                print(f"  closing the editor during that import  {r.spread('close_ms'):>12}   {goal_verdict(r.median('close_ms'))}"
                      f"   ({fmt(r.median('files_at_close'), 0)} files written, {fmt(r.median('files_left'), 0)} left after)")
        print()

    known = ("Instrument/", "PlayHead", "MappingPageHolds/", "Sf2ApplyAndClose", "Stretch", "Grains", "Converter",
             "Effect", "NoteOnStorm", "InstanceHeap", "BM_VoiceFilterMode/", "BM_Decode", "BM_Codec", "BM_MemoryRead",
             "BM_EngineRenderGrainPath/", "BM_EngineRenderTuningExtremes/") + TIMED_ELSEWHERE + LARGE_ROWS
    others = [r for r in rows if not r.name.startswith(known) and r not in holds]
    if others:
        print("Other benchmarks")
        skip = {"name", "run_name", "run_type", "repetitions", "repetition_index", "threads", "iterations", "real_time",
                "cpu_time", "time_unit", "family_index", "per_family_instance_index", "label", "aggregate_name",
                "error_occurred", "error_message"}
        for r in others:
            counters = ", ".join(f"{k}={fmt(r.median(k), 3)}" for k in r.runs[0] if k not in skip and r.values(k))
            print(f"  {r.name:<60} {fmt(r.median('real_time'), 4)} {r.runs[0].get('time_unit', '')}  {counters}")
        print()

    for e in errors:
        print(f"FAILED: {e['name']}: {e.get('error_message', '')}")


if __name__ == "__main__":
    main()
