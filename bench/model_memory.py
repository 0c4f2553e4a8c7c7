#!/usr/bin/env python3
"""Peak private memory (smaps_rollup's Private_Clean + Private_Dirty, see
proc_memory.py) of each model through the helper, against a bare process
running the same graphs once on the runtime's plain defaults (bare_peak). The
helper side is a fresh helper answering one request for the model (for
segmentation: one picture encoded, one mask). The last column is the goal's
allowance: one copy of the largest input or output tensor.

Private pages are what the process costs beyond the libraries every process
maps anyway; VmHWM would count those too. Each side is read when it is done,
its sessions still held (proc_memory.private_peak_kib).
A peak moves by megabytes from one process to the next (the runtime's
threads allocate in whatever order they run), so each side is run --runs
times, in turns, and its median kept.

usage: bench/model_memory.py [BUILD_DIR] [--runs 5]
"""
import argparse
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import zipfile

from proc_memory import private_peak_kib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
MIB = 1 << 20
NEVER = "https://127.0.0.1:1/never"
RAWDENOISE_CONFIG = {"id": "rawdenoise-nind", "name": "n", "task": "rawdenoise", "arch": "a", "backend": "onnx",
                     "version": "1"}


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def helper_peak_once(helper, models, manifest, exchanges, extra_env=None):
    env = dict(os.environ, LUMARET_MODELS=models, LUMARET_MODEL_MANIFEST=manifest, **(extra_env or {}))
    p = subprocess.Popen([helper], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    for line, payload, reply_bytes in exchanges:
        p.stdin.write(line.encode() + b"\n" + payload)
        p.stdin.flush()
        answer = p.stdout.readline().decode().strip()
        if not answer.startswith("ok"):
            raise RuntimeError(f"{line}: {answer}")
        p.stdout.read(reply_bytes(answer))
    peak = private_peak_kib(p.pid)
    p.stdin.close()
    p.wait()
    return peak


def bare_peak_once(program, graphs):
    p = subprocess.Popen([program, *graphs], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    answer = p.stdout.readline().split()
    if not answer or answer[0] != "ok":
        raise RuntimeError(f"bare_peak {graphs}: {answer}")
    peak = private_peak_kib(p.pid)
    p.stdin.close()
    if p.wait() != 0:
        raise RuntimeError(f"bare_peak {graphs}: exit status {p.returncode}")
    return peak


def peaks(runs, helper_side, bare_side):
    """Median peaks of the two sides, run in turns."""
    helper, bare = [], []
    for _ in range(runs):
        helper.append(helper_side())
        bare.append(bare_side())
    return statistics.median(helper), statistics.median(bare)


def manifest(dir, files=(), packages=()):
    """A manifest naming the copies in `dir` with their digests and an address that is never used."""
    entry = lambda name: {"url": NEVER, "sha256": digest(os.path.join(dir, name))}
    path = os.path.join(dir, "manifest.json")
    with open(path, "w") as f:
        json.dump({"files": {n: entry(n) for n in files},
                   "packages": {p: entry(p + ".dtmodel") for p in packages}}, f)
    return path


def models_dir(work, name, source, as_name=None):
    """A models directory under `work` holding a copy of `source`."""
    d = os.path.join(work, name)
    os.makedirs(d)
    shutil.copyfile(source, os.path.join(d, as_name or os.path.basename(source)))
    return d


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    build = args.build
    helper, bare = os.path.join(build, "bin", "lumaret-ai-helper"), os.path.join(build, "bin", "bare_peak")
    fixtures = os.path.join(build, "fixtures")
    rows = []
    with tempfile.TemporaryDirectory() as work:
        # faces: the real detector on the astronaut
        yunet = os.path.join(ROOT, "tests", "data", "faces", "face_detection_yunet_2023mar.onnx")
        d = models_dir(work, "faces", yunet)
        with open(os.path.join(fixtures, "skimage_astronaut_640.rgb"), "rb") as f:
            picture = f.read()
        m = manifest(d, files=[os.path.basename(yunet)])
        faces = peaks(args.runs, lambda: helper_peak_once(helper, d, m, [("faces", picture, lambda a: int(a.split()[1]) * 15 * 4)]),
                      lambda: bare_peak_once(bare, [yunet]))
        rows.append(("faces (YuNet)", *faces, 3 * 640 * 640 * 4))

        # depth, portrait parts and face embeddings: the generated models of
        # the analysis tests, under the real models' names
        for label, source, as_name, line, payload, reply, allowance in (
                ("depth (generated)", "depth_sum.onnx", "depth_anything_v2_small.onnx", "depth",
                 518 * 518 * 3, 518 * 518, 3 * 518 * 518 * 4),
                ("parts (generated)", "parts_probe.onnx", "selfie_multiclass_256x256.onnx", "parts",
                 256 * 256 * 3, 256 * 256 * 6, 256 * 256 * 6 * 4),
                ("embed (generated)", "sface_probe.onnx", "face_recognition_sface_2021dec.onnx", "embed 1",
                 112 * 112 * 3, 128 * 4, 3 * 112 * 112 * 4)):
            model = os.path.join(fixtures, source)
            d = models_dir(work, as_name, model, as_name)
            m = manifest(d, files=[as_name])
            exchange = [(line, bytes([100]) * payload, lambda a, n=reply: n)]
            both = peaks(args.runs, lambda: helper_peak_once(helper, d, m, exchange), lambda: bare_peak_once(bare, [model]))
            rows.append((label, *both, allowance))

        # segmentation: the generated package, one 640x480 picture and one mask
        package = os.path.join(fixtures, "packages", "mask-object-sam21-small.dtmodel")
        d = models_dir(work, "sam", package)
        with zipfile.ZipFile(package) as z:
            graphs = []
            for name in ("encoder", "decoder"):
                graphs.append(os.path.join(work, name + ".onnx"))
                open(graphs[-1], "wb").write(z.read(f"mask-object-sam21-small/{name}.onnx"))
        point = bytes.fromhex("9a99993e9a99193f0000803f")
        m = manifest(d, packages=["mask-object-sam21-small"])
        exchange = [("sam-encode 640 480", bytes([90]) * (640 * 480 * 3), lambda a: 0),
                    ("sam-mask 1", point, lambda a: int(a.split()[1]) ** 2)]
        sam = peaks(args.runs, lambda: helper_peak_once(helper, d, m, exchange), lambda: bare_peak_once(bare, graphs))
        rows.append(("sam-encode + sam-mask", *sam, 3 * 1024 * 1024 * 4))

        # raw denoise: the three-convolution stand-in
        d = os.path.join(work, "rawdenoise")
        os.makedirs(d)
        convs = os.path.join(fixtures, "packages", "denoise-convs.onnx")
        with zipfile.ZipFile(os.path.join(d, "rawdenoise-nind.dtmodel"), "w") as z:
            z.writestr("rawdenoise-nind/config.json", json.dumps(RAWDENOISE_CONFIG))
            z.write(convs, "rawdenoise-nind/model_linear.onnx")
        tile = bytes(3 * 512 * 512 * 4)
        m = manifest(d, packages=["rawdenoise-nind"])
        raw = peaks(args.runs,
                    lambda: helper_peak_once(helper, d, m, [("rawdenoise", tile, lambda a: len(tile))],
                                             {"LUMARET_RAWDENOISE_CPU": "1"}),
                    lambda: bare_peak_once(bare, [convs]))
        rows.append(("rawdenoise (convs)", *raw, len(tile)))

        # object removal: the LaMa-shaped stand-in
        lama = os.path.join(fixtures, "removal", "bench", "inpainting_lama_2025jan.onnx")
        d = models_dir(work, "lama", lama)
        mask = bytes(512 * 512 // 2) + bytes([1]) * (512 * 512 // 2)
        m = manifest(d, files=["inpainting_lama_2025jan.onnx"])
        exchange = [("lama", bytes([120]) * (512 * 512 * 3) + mask, lambda a: 512 * 512 * 3)]
        removal = peaks(args.runs, lambda: helper_peak_once(helper, d, m, exchange), lambda: bare_peak_once(bare, [lama]))
        rows.append(("lama (stand-in)", *removal, 3 * 512 * 512 * 4))

    print(f"{'model':24} {'helper':>10} {'bare':>10} {'difference':>11} {'allowance':>10}  within")
    for name, h, b, allowance in rows:
        diff = (h - b) * 1024
        print(f"{name:24} {h / 1024:7.1f} MiB {b / 1024:7.1f} MiB {diff / MIB:+8.1f} MiB {allowance / MIB:7.1f} MiB  "
              f"{'yes' if diff <= allowance else 'no'}")


if __name__ == "__main__":
    main()
