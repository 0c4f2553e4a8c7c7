#!/usr/bin/env python3
"""What each program costs the machine while it waits, and the AI helper
through one faces request: private pages (Private_Dirty, Private_Clean and
their sum, now and at their peak, see proc_memory.private_peak_kib), PSS and,
for comparison, the resident set (VmRSS), which counts the shared library
pages every process maps anyway. Each program is read after it answered one
request that needs no model and no file, so it is fully started; the faces
row after the helper found the faces of the astronaut with the real YuNet
file (verified, opened, run).

Pages of a library that no other process maps count as private here, so the
figures move a little with what else runs on the machine: run it on a quiet
one. Each row is the median of --runs fresh processes.

usage: bench/idle_memory.py [BUILD_DIR] [--fixtures DIR] [--runs 5]
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import tempfile

from proc_memory import private_peak_kib, rollup_kib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
YUNET = os.path.join(ROOT, "tests", "data", "faces", "face_detection_yunet_2023mar.onnx")


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def reading(pid, peak):
    fields = rollup_kib(pid)
    dirty, clean = fields.get("Private_Dirty", 0), fields.get("Private_Clean", 0)
    return {"dirty": dirty, "clean": clean, "private": dirty + clean, "peak": peak, "pss": fields.get("Pss", 0),
            "rss": status_kib(pid, "VmRSS")}


def measure(argv, request, read_reply, env=None):
    """One fresh process: `request` sent, its reply read, the pages read."""
    p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    p.stdin.write(request)
    p.stdin.flush()
    read_reply(p.stdout)
    row = reading(p.pid, private_peak_kib(p.pid))
    p.stdin.close()
    p.wait()
    return row


def one_line(out):
    line = out.readline()
    if not line:
        raise RuntimeError("no reply")
    return line


def faces_reply(out):
    answer = one_line(out).decode().split()
    if answer[0] != "ok":
        raise RuntimeError(" ".join(answer))
    out.read(int(answer[1]) * 15 * 4)


def median_row(rows):
    return {key: statistics.median(row[key] for row in rows) for key in rows[0]}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    parser.add_argument("--fixtures", help="the fixtures folder (default: BUILD_DIR/fixtures)")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    bin_dir = os.path.join(args.build, "bin")
    fixtures = args.fixtures or os.path.join(args.build, "fixtures")
    with open(os.path.join(fixtures, "skimage_astronaut_640.rgb"), "rb") as f:
        astronaut = f.read()

    with tempfile.TemporaryDirectory() as work:
        models = os.path.join(work, "models")
        os.makedirs(models)
        shutil.copyfile(YUNET, os.path.join(models, os.path.basename(YUNET)))
        helper_env = dict(os.environ, LUMARET_MODELS=models, LUMARET_MODEL_MANIFEST="")
        cases = [
            ("AI helper, idle", [os.path.join(bin_dir, "lumaret-ai-helper")], b"nonsense\n", one_line, helper_env),
            ("bridge, idle", [os.path.join(bin_dir, "lumaret-mcp")],
             json.dumps({"jsonrpc": "2.0", "id": 1, "method": "ping"}).encode() + b"\n", one_line, None),
            ("RAW helper, idle", [os.path.join(bin_dir, "lumaret-raw-helper")],
             b"kelvin\t" + os.path.join(work, "absent.dng").encode() + b"\n", one_line, None),
            ("AI helper, faces", [os.path.join(bin_dir, "lumaret-ai-helper")], b"faces\n" + astronaut,
             faces_reply, helper_env),
        ]
        results = [(name, median_row([measure(argv, request, reply, env) for _ in range(args.runs)]))
                   for name, argv, request, reply, env in cases]

    print(f"{'process':22} {'Private_Dirty':>13} {'Private_Clean':>13} {'private':>8} {'peak':>8} {'PSS':>8} "
          f"{'VmRSS':>8}  (MiB)")
    for name, row in results:
        print(f"{name:22} {row['dirty'] / 1024:13.1f} {row['clean'] / 1024:13.1f} {row['private'] / 1024:8.1f} "
              f"{row['peak'] / 1024:8.1f} {row['pss'] / 1024:8.1f} {row['rss'] / 1024:8.1f}")


if __name__ == "__main__":
    main()
