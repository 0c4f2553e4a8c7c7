#!/usr/bin/env python3
"""The helper-against-bare ratios of the benchmarks, in one run: each pair
runs side by side in one benchmark program with 5 repetitions, and the ratio
is median helper / median bare (real time). The two sides' repetitions are
interleaved in random order, so a machine whose speed drifts during the run
slows both alike rather than whichever ran second. Prints the load average too.

"pipes alone" is the ratio a helper would reach whose only cost over the bare
session were moving the pair's payloads through its pipes: bare time plus
bytes over the speed at which the request loop takes in a payload it then
refuses at once (serve_bench's BM_PayloadHelper, 3 MiB). What a ratio has
over it is the helper's own work.

A pair whose benchmark is skipped (the published models, where the model hub
does not serve them) prints its reason instead of a ratio.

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

# label, program, helper side, bare side, payload bytes the helper's pipes
# carry per request (request and reply; None: not a steady-state pair)
PAIRS = [
    ("faces", "analysis_bench", "BM_FacesHelper", "BM_FacesBareSession", 640 * 640 * 3 + 15 * 4),
    ("faces cold start", "analysis_bench", "BM_FacesColdStart", "BM_FacesBareColdStart", None),
    ("sam-mask", "sam_mask_bench", "BM_SamMaskThroughHelper", "BM_SamDecoderSessionBare", 12 + 1024 * 1024),
    ("rawdenoise", "rawdenoise_bench", "round_trip/convolutions", "bare/convolutions", 2 * 786432 * 4),
    ("lama", "removal_bench", "BM_LamaHelper", "BM_LamaBareSession", 512 * 512 * 4 + 512 * 512 * 3),
    ("bridge tool call", "mcp_bridge_bench", "BM_ToolCallThroughBridge", "BM_ToolCallThroughRelay", None),
    # The published files (real_models_bench): skipped, with the reason, where
    # the model hub does not serve them. Cold starts also give each side's
    # peak private memory.
    ("people (SFace)", "real_models_bench", "BM_PeopleHelper", "BM_PeopleBare", 112 * 112 * 3 + 128 * 4),
    ("depth (published)", "real_models_bench", "BM_DepthHelper", "BM_DepthBare", 518 * 518 * 3 + 518 * 518),
    ("lama (published)", "real_models_bench", "BM_LamaHelper", "BM_LamaBare", 512 * 512 * 4 + 512 * 512 * 3),
    ("people cold start", "real_models_bench", "BM_PeopleColdStart", "BM_PeopleBareColdStart", None),
    ("depth cold start", "real_models_bench", "BM_DepthColdStart", "BM_DepthBareColdStart", None),
    ("lama cold start", "real_models_bench", "BM_LamaColdStart", "BM_LamaBareColdStart", None),
    ("90 MB cold start", "real_models_bench", "BM_BigColdStart", "BM_BigBareColdStart", None),
    # The real SAM 2.1 package (sam_real_bench): skipped, with the reason,
    # where the tier's export of it is not there. The bare encoder runs on a
    # ready tensor, whatever the picture's size.
    ("sam encode 1024", "sam_real_bench", "BM_SamEncode1024Helper", "BM_SamEncodeBare", 1024 * 1024 * 3),
    ("sam encode 24 MP", "sam_real_bench", "BM_SamEncode6000x4000Helper", "BM_SamEncodeBare", 6000 * 4000 * 3),
    ("sam mask 1 point", "sam_real_bench", "BM_SamMask1Helper", "BM_SamMask1Bare", 12 + 1024 * 1024),
    ("sam mask 5 points", "sam_real_bench", "BM_SamMask5Helper", "BM_SamMask5Bare", 60 + 1024 * 1024),
    ("sam cold start", "sam_real_bench", "BM_SamColdStart", "BM_SamBareColdStart", None),
    # Not helper against bare: verify and open with the digest computed beside
    # the build, against the digest first and the build after it.
    ("90 MB verify+open", "real_models_bench", "BM_BigVerifyWhileOpening", "BM_BigVerifyThenOpen", None),
]
SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def medians(program, names, repetitions):
    pattern = "^(" + "|".join(names) + ")(/.*)?$"
    out = subprocess.run([program, f"--benchmark_filter={pattern}", f"--benchmark_repetitions={repetitions}",
                          "--benchmark_enable_random_interleaving=true",
                          "--benchmark_format=json", "--benchmark_report_aggregates_only=true"],
                         check=True, capture_output=True, text=True).stdout
    found, skipped = {}, {}
    for bench in json.loads(out[out.index("{"):])["benchmarks"]:
        name = re.sub(r"/(iterations:\d+|min_time:[\d.]+|real_time|manual_time)", "", bench["run_name"])
        if bench.get("error_occurred"):
            skipped[name] = bench.get("error_message", "skipped")
        elif bench.get("aggregate_name") == "median":
            found[name] = (bench["real_time"], bench["time_unit"], bench.get("peak_KiB"), bench.get("private_KiB"))
    return found, skipped


def pipe_bytes_per_second(bin_dir, repetitions):
    out = subprocess.run([os.path.join(bin_dir, "serve_bench"), "--benchmark_filter=^BM_PayloadHelper",
                          f"--benchmark_repetitions={repetitions}", "--benchmark_format=json",
                          "--benchmark_report_aggregates_only=true"], check=True, capture_output=True, text=True).stdout
    for bench in json.loads(out[out.index("{"):])["benchmarks"]:
        if bench.get("aggregate_name") == "median":
            return bench["bytes_per_second"]
    raise RuntimeError("BM_PayloadHelper gave no median")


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
    pipe = pipe_bytes_per_second(args.bin, args.repetitions)
    print(f"payload speed through the request loop: {pipe / 1e9:.2f} GB/s")
    for n in range(args.rounds):
        if args.rounds > 1:
            print(f"round {n + 1}")
        for label, program, helper, bare, moved in pairs:
            found, skipped = medians(os.path.join(args.bin, program), [helper, bare], args.repetitions)
            if helper not in found or bare not in found:
                print(f"{label:18} skipped: {skipped.get(helper) or skipped.get(bare) or 'no result'}")
                ratios.pop(label, None)
                continue
            (h, unit, h_peak, h_private), (b, _, b_peak, b_private) = found[helper], found[bare]
            ratios[label].append(h / b)
            peaks = f"  peak {h_peak / 1024:.1f} / {b_peak / 1024:.1f} MiB" if h_peak and b_peak else ""
            if h_private and b_private:
                peaks += f"  private peak {h_private / 1024:.1f} / {b_private / 1024:.1f} MiB ({(h_private - b_private) / 1024:+.1f})"
            floor = f"  pipes alone {1 + moved / pipe / (b * SECONDS[unit]):.3f}" if moved else ""
            print(f"{label:18} helper {h:9.3f} {unit}  bare {b:9.3f} {unit}  ratio {h / b:.3f}{floor}{peaks}")
    if args.rounds > 1:
        print("median of the rounds' ratios")
        for label, values in ratios.items():
            print(f"{label:18} {statistics.median(values):.3f}  ({', '.join(f'{v:.3f}' for v in values)})")
    print(f"load average at end: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
