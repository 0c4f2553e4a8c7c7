"""An AI helper process whose models folder holds one given model file, with
a manifest that carries its digest (and an address that never answers), so
the helper verifies the copy and never downloads."""
import hashlib
import json
import os
import shutil
import subprocess
import tempfile


class SeededHelper:
    def __init__(self, program, model, name, prefix):
        self.dir = tempfile.mkdtemp(prefix=prefix)
        os.makedirs(os.path.join(self.dir, "models"))
        shutil.copyfile(model, os.path.join(self.dir, "models", name))
        with open(model, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        manifest = os.path.join(self.dir, "manifest.json")
        with open(manifest, "w") as f:
            json.dump({"files": {name: {"url": "https://127.0.0.1:1/x", "sha256": digest}}}, f)
        env = dict(os.environ, LUMARET_MODELS=os.path.join(self.dir, "models"), LUMARET_MODEL_MANIFEST=manifest)
        self.process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)

    def close(self):
        self.process.stdin.close()
        self.process.wait()
        shutil.rmtree(self.dir)
