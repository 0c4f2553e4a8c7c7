#!/usr/bin/env python3
"""Peak memory (VmHWM) and time of the AI helper for three hostile inputs:

  claim     "sam-encode 18918 18918" and no payload byte (a claim of ~1 GiB)
  member    a package whose ignored member unpacks to 384 MiB (deflated zeros)
  members   a package of 3,000 empty members (time matters here)

Each prints the peak above the idle helper's and the seconds the request took.

usage: bench/hostile_memory.py build/bin/lumaret-ai-helper
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

from proc_memory import peak_kib

CONFIG = {"id": "rawdenoise-nind", "name": "n", "task": "denoise", "arch": "a", "backend": "onnx", "version": "1"}


def started(helper, env):
    p = subprocess.Popen([helper], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    p.stdin.write(b"models\n")
    p.stdin.flush()
    p.stdout.readline()
    return p


def package(path, members):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("config.json", json.dumps(CONFIG))
        for name, size in members:
            with z.open(name, "w", force_zip64=size > 0xFFFFFFF) as f:
                chunk = bytes(1 << 20)
                for _ in range(size >> 20):
                    f.write(chunk)
                f.write(bytes(size & ((1 << 20) - 1)))


def package_run(helper, work, members):
    models = os.path.join(work, "models")
    shutil.rmtree(models, ignore_errors=True)
    os.makedirs(models)
    path = os.path.join(models, "rawdenoise-nind.dtmodel")
    package(path, members)
    digest = hashlib.sha256(open(path, "rb").read()).hexdigest()
    manifest = os.path.join(work, "manifest.json")
    with open(manifest, "w") as f:
        json.dump({"packages": {"rawdenoise-nind": {"url": "https://127.0.0.1:1/x", "sha256": digest}}}, f)
    env = dict(os.environ, LUMARET_MODELS=models, LUMARET_MODEL_MANIFEST=manifest, LUMARET_RAWDENOISE_CPU="1")
    p = started(helper, env)
    idle = peak_kib(p.pid)
    begin = time.monotonic()
    p.stdin.write(b"rawdenoise\n" + bytes(786432 * 4))
    p.stdin.flush()
    reply = p.stdout.readline().decode().strip()
    seconds = time.monotonic() - begin
    peak = peak_kib(p.pid)
    p.stdin.close()
    p.wait()
    return peak - idle, seconds, reply


def claim_run(helper, work):
    p = started(helper, dict(os.environ, LUMARET_MODELS=os.path.join(work, "models")))
    idle = peak_kib(p.pid)
    p.stdin.write(b"sam-encode 18918 18918\n")
    p.stdin.flush()
    time.sleep(5)
    peak = peak_kib(p.pid)
    p.kill()
    p.wait()
    return peak - idle


def main(helper):
    work = tempfile.mkdtemp(prefix="lumaret-hostile-")
    try:
        print(f"claim:   +{claim_run(helper, work) / 1024:.1f} MiB after 5 s")
        kib, seconds, reply = package_run(helper, work, [("junk.bin", 384 << 20)])
        print(f"member:  +{kib / 1024:.1f} MiB, {seconds:.2f} s ({reply[:60]})")
        kib, seconds, reply = package_run(helper, work, [(f"e{i}.txt", 0) for i in range(3000)])
        print(f"members: +{kib / 1024:.1f} MiB, {seconds:.2f} s ({reply[:60]})")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main(sys.argv[1])
