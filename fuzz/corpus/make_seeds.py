#!/usr/bin/env python3
"""Writes the fuzz targets' seed inputs into fuzz/corpus/<target>/ from the
inputs the tests use: request lines and replies of the test tables, and the
small archives that the fixture scripts make (give their output folder, a
build's `fixtures/`). Run again only when the seeds should change."""
import hashlib
import os
import shutil
import sys

here = os.path.dirname(os.path.abspath(__file__))
fixtures = sys.argv[1]
repo = os.path.dirname(os.path.dirname(here))


def seeds(target, items):
    d = os.path.join(here, target)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    for data in items:
        if isinstance(data, str):
            data = data.encode()
        with open(os.path.join(d, hashlib.sha1(data).hexdigest()[:16]), "wb") as f:
            f.write(data)


def files(folder, names):
    out = []
    for name in names:
        with open(os.path.join(fixtures, folder, name), "rb") as f:
            out.append(f.read())
    return out


ai_lines = ["models\n", "  models \r\n", "\u3000faces\u00a0\n", "faces 2\n", "sam-mask 2 whole\n", "embed 2\n",
            "embed +1\n", "sam-encode 4 3\n", "sam-encode x 4 y 3\n", "lama 7\n", "lama-ready\n", "rawdenoise\n",
            "model-prepare face_detection_yunet_2023mar.onnx\n", "model-progress sam\n", "model-remove x\n",
            'expand 5 0.5 "a red barn"\n', 'expand 1 1 "\\u00e9\\n"\n', "depth\n", "parts\n", "sam-ready\n",
            "sam-encode 18918 18918\n"]
seeds("ai_request", ai_lines)
seeds("ai_wire", ["models\nsam-ready\n", "sam-encode 2 2\n" + "x" * 12 + "models\n",
                  "sam-mask 1\n" + "p" * 12 + "faces\n", "embed 0\nmodels", "sam-encode 18918 18918\n"])

seeds("package_config", [
    '{"id": "a", "name": "b", "task": "c", "arch": "d", "backend": "e", "version": "1"}',
    '{"id": "a", "name": "b", "task": "c", "arch": "d", "backend": "e", "version": "1", "name": "x"}',
    '{"id": "a", "name": "b", "task": "c", "arch": "d", "backend": "e", "version": "1", "tiling": true,'
    ' "model_card": {"author": "x", "license": "y", "source": "z", "training_data_license": "w"}}',
    '{"id": "a"} x',
])
seeds("package", files("packages", ["flat.dtmodel", "folder-stored.dtmodel", "folder-deflated.dtmodel",
                                    "no-graphs.dtmodel", "bad-config.dtmodel", "cp437.dtmodel",
                                    "damaged-member.dtmodel"]))
seeds("archive", files("generative", ["absolute.zip", "dotdot.zip", "nested-dotdot.zip", "symlink.zip",
                                      "through-link.zip"]) + files("packages", ["folder-stored.dtmodel"]))
digest = "c" * 64
seeds("manifest", [
    '{"files": {"depth_anything_v2_small.onnx": {"url": "https://mirror/d.onnx", "fallback_url": "https://b/d.onnx",'
    ' "sha256": "%s"}}, "packages": {"rawdenoise-nind": {"url": "https://mirror/r.dtmodel", "sha256": "%s"}},'
    ' "ca_file": "certs/ca.pem"}' % (digest, digest),
    '{"file": {}}', '{"files": []}', '{"packages": {"sam": {}}}',
    '{"files": {"face_detection_yunet_2023mar.onnx": {"url": "http://m/y", "sha256": "%s"}}}' % digest,
])
prompts = []
with open(os.path.join(repo, "tests", "data", "clip", "golden-sample.jsonl"), encoding="utf-8") as f:
    import json
    for line in f:
        prompt = json.loads(line)["prompt"]
        if prompt not in prompts:
            prompts.append(prompt)
seeds("clip_tokens", prompts[:24])
seeds("mcp_host", [
    '{"id":1,"method":"ping"}\n{"id":2,"method":"initialize","params":{"protocolVersion":"2024-11-05"}}\n',
    '{"jsonrpc":"2.0","id":3,"method":"tools/list"}\n',
    '{"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"rate","arguments":{"stars":3}}}\n',
    '{"method":"notifications/initialized"}\n[1,2]\n\n{"id":5,"method":"nope"}\nnot json\n',
])
seeds("mcp_editor", ['{"ok":true,"result":{"a":1},"tools":[{"name":"rate"}]}\n', '{"ok":false,"error":"no"}\n',
                     '{"ok":true,"result":"text"}', '{}\n', 'garbage\n'])
seeds("mcp_members", [
    '{"id":1,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"ids":[101,102],"stars":4},"name":"rate"}}',
    ' {"jsonrpc":"2.0", "method":"tools/call", "id":"x", "params":{"name":"label","arguments":{"label":"r\\"e\\\\d"}}}',
    '{"ok":true,"result":{"changed":[101,102,103],"rated":3}}',
    '{"result":{"b":[1.5,-0],"a":"\\u00e9"},"ok":true,"ok":false}'])
seeds("raw_request", ["kelvin\t/photos/a.dng", "untouched\t/a b.raw", "region 0.1 0.2 0.5 0.5\t/x.cr2",
                      "2560\t/x.nef", "+100\t/x", "region 0.5 0.5\t/x", "2560 /no-tab"])

# The picture reader: the first byte picks the name the bytes are read under
# (0 photo.jpg, 1 photo.tga); the small pictures of make_pictures.py.
pictures = [b"\0" + data for data in files("pictures", ["turned.jpg", "progressive.jpg", "cmyk.jpg", "turned.png",
                                                        "interlaced.png", "palette.png", "grey16.png", "scene.gif",
                                                        "scene.bmp", "grey.pgm", "huge.png"])]
seeds("picture", pictures + [b"\1" + data for data in files("pictures", ["scene.tga"])])


def inflate_seed(content, level):
    """The size asked for (four bytes, little-endian) and the raw deflate stream."""
    import struct
    import zlib
    packer = zlib.compressobj(level, zlib.DEFLATED, -15)
    return struct.pack("<I", len(content)) + packer.compress(content) + packer.flush()


def weights(size):
    import random
    import struct
    rng = random.Random(3)
    out = bytearray()
    while len(out) < size:
        if len(out) > 4000 and rng.random() < 0.1:
            back, length = rng.randint(1, min(len(out), 32768)), rng.randint(3, 200)
            for _ in range(length):
                out.append(out[-back])
        else:
            out += struct.pack("<f", rng.gauss(0, 0.05))
    return bytes(out[:size])


seeds("inflate", [inflate_seed(weights(60000), 6), inflate_seed(weights(40000), 1), inflate_seed(weights(30000), 0),
                  inflate_seed(b"abc" * 20000, 9)])
