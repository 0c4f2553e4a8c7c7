#!/usr/bin/env python3
"""The helper-against-bare ratios of the benchmarks, in one run: each pair
runs side by side in one benchmark program with 5 repetitions, and the ratio
is median helper / median bare (real time). The two sides' repetitions are
interleaved in random order, so a machine whose speed drifts during the run
slows both alike rather than whichever ran second. Prints the load average too.

With --rounds N every pair is measured N times over, one round after the
other, and the median of the rounds' ratios closes the list: on a machine
whose speed drifts, one round says little.

usage: bench/ratios.py [BUILD_BIN_DIR] [--repetitions 5] [--rounds 1] [--only WORD]
"""
import argparse
import json
import os
import re
import statistics
import subprocess

PAIRS = [
    ("faces", "analysis_bench", "BM_FacesHelper", "BM_FacesBareSession"),
    ("faces cold start", "analysis_bench", "BM_FacesColdStart", "BM_FacesBareColdStart"),
    ("sam-mask", "sam_mask_bench", "BM_SamMaskThroughHelper", "BM_SamDecoderSessionBare"),
    ("rawdenoise", "rawdenoise_bench", "round_trip/convolutions", "bare/convolutions"),
    ("lama", "removal_bench", "BM_LamaHelper", "BM_LamaBareSession"),
    ("bridge tool call", "mcp_bridge_bench", "BM_ToolCallThroughBridge", "BM_ToolCallThroughRelay"),
]


def medians(program, names, repetitions):
    pattern = "^(" + "|".join(names) + ")(/.*)?$"
    out = subprocess.run([program, f"--benchmark_filter={pattern}", f"--benchmark_repetitions={repetitions}",
                          "--benchmark_enable_random_interleaving=true",
                          "--benchmark_format=json", "--benchmark_report_aggregates_only=true"],
                         check=True, capture_output=True, text=True).stdout
    found = {}
    for bench in json.loads(out[out.index("{"):])["benchmarks"]:
        if bench.get("aggregate_name") == "median":
            found[re.sub(r"/(iterations:\d+|min_time:[\d.]+|real_time|manual_time)", "", bench["run_name"])] = (bench["real_time"], bench["time_unit"], bench.get("peak_KiB"))
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin", nargs="?", default=os.path.join(os.path.dirname(__file__), "..", "build", "bin"))
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--only")
    args = parser.parse_args()
    print(f"load average at start: {os.getloadavg()[0]:.1f}")
    pairs = [pair for pair in PAIRS if not args.only or args.only in pair[0]]
    ratios = {label: [] for label, *_ in pairs}
    for n in range(args.rounds):
        if args.rounds > 1:
            print(f"round {n + 1}")
        for label, program, helper, bare in pairs:
            found = medians(os.path.join(args.bin, program), [helper, bare], args.repetitions)
            (h, unit, h_peak), (b, _, b_peak) = found[helper], found[bare]
            ratios[label].append(h / b)
            peaks = f"  peak {h_peak / 1024:.1f} / {b_peak / 1024:.1f} MiB" if h_peak and b_peak else ""
            print(f"{label:18} helper {h:9.3f} {unit}  bare {b:9.3f} {unit}  ratio {h / b:.3f}{peaks}")
    if args.rounds > 1:
        print("median of the rounds' ratios")
        for label, values in ratios.items():
            print(f"{label:18} {statistics.median(values):.3f}  ({', '.join(f'{v:.3f}' for v in values)})")
    print(f"load average at end: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
