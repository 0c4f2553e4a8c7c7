#!/usr/bin/env python3
"""Peak memory of the AI helper around one "expand" request on the generated
models: VmHWM before the request (models not loaded yet) and after it.

usage: bench/expand_memory.py build/bin/lumaret-ai-helper build/fixtures/generative
"""
import os
import shutil
import subprocess
import sys
import tempfile

from proc_memory import peak_kib


def main(helper, fixtures):
    models = tempfile.mkdtemp(prefix="lumaret-expand-memory-")
    try:
        shutil.copytree(os.path.join(fixtures, "sdxl-inpaint-1024"), os.path.join(models, "sdxl-inpaint-1024"))
        env = dict(os.environ, LUMARET_MODELS=models, TMPDIR=models)
        p = subprocess.Popen([helper], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        p.stdin.write(b"models\n")
        p.stdin.flush()
        p.stdout.readline()
        idle = peak_kib(p.pid)
        canvas = bytes(i % 251 for i in range(1024 * 1024 * 3))
        mask = bytes(255 if i % 1024 >= 512 else 0 for i in range(1024 * 1024))
        for strength in (b"1.0", b"0.5"):
            p.stdin.write(b"expand 1 " + strength + b"\n" + canvas + mask)
            p.stdin.flush()
            while True:
                line = p.stdout.readline()
                if not line.startswith(b"step"):
                    break
            assert line == b"ok\n", line
            p.stdout.read(1024 * 1024 * 3)
            print(f"strength {strength.decode()}: peak {peak_kib(p.pid) / 1024:.1f} MiB "
                  f"(idle peak {idle / 1024:.1f} MiB)")
        p.stdin.close()
        p.wait()
    finally:
        shutil.rmtree(models, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
