#!/usr/bin/python3
""""embed" through the AI helper against OpenCV's own face recogniser
(cv2.FaceRecognizerSF) on the same SFace file and the same aligned crops,
side by side in one run: what a user would otherwise run.

The crops are those of the tests' reference (tests/reference/sface_reference.py:
five faces of the sample photos, aligned by OpenCV). The helper is a running
process: each request sends the five crops over its pipe as RGB and reads the
five vectors back. OpenCV gets the same crops as BGR arrays and computes each
feature. Both are warmed by one request and must agree (cosine >= 0.99).
Repetitions alternate the two sides; each is the mean of --iterations
requests; the figures are medians, and the ratio is helper / OpenCV.

By default the published file the real-model tests keep
(${XDG_CACHE_HOME:-~/.cache}/lumaret-tests/models); without it the run says so
and is skipped. --model runs it on another file of the same shape (the tests'
stand-in, build/fixtures/sface_mix.onnx).

usage: bench/people_opencv.py [--runs 5] [--iterations 50] [--model SFACE] HELPER
"""
import argparse
import importlib.util
import os
import statistics
import struct
import sys
import time

import cv2
import numpy as np

from seeded_helper import SeededHelper

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
YUNET = os.path.join(ROOT, "tests", "data", "faces", "face_detection_yunet_2023mar.onnx")
NAME = "face_recognition_sface_2021dec.onnx"


def reference():
    spec = importlib.util.spec_from_file_location("sface_reference",
                                                  os.path.join(ROOT, "tests", "reference", "sface_reference.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def kept_model():
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(cache, "lumaret-tests", "models", NAME)


class Helper(SeededHelper):
    def __init__(self, program, model):
        super().__init__(program, model, NAME, "lumaret-people-bench-")

    def embed(self, crops_rgb, count):
        self.process.stdin.write(f"embed {count}\n".encode() + crops_rgb)
        self.process.stdin.flush()
        line = self.process.stdout.readline().decode().rstrip("\n")
        if line != "ok":
            raise RuntimeError(f"helper answered {line!r}")
        return np.array(struct.unpack(f"<{count * 128}f", self.process.stdout.read(count * 512))).reshape(count, 128)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--iterations", type=int, default=50)
    parser.add_argument("--model", default=kept_model())
    parser.add_argument("helper")
    args = parser.parse_args()
    if not os.path.isfile(args.model):
        print(f"people / OpenCV: skipped: {args.model} is not there "
              "(the real-model tests fetch it where the model hub serves it)")
        return

    ref = reference()
    recognizer = cv2.FaceRecognizerSF.create(args.model, "")
    net = cv2.dnn.readNetFromONNX(YUNET)
    crops = []
    for _, photo, people in ref.photos():
        for face in sorted(ref.detect(net, photo), key=lambda f: f[0])[: len(people)]:
            crops.append(recognizer.alignCrop(photo, face))
    crops_rgb = b"".join(cv2.cvtColor(c, cv2.COLOR_BGR2RGB).tobytes() for c in crops)

    def opencv():
        return np.array([recognizer.feature(c).reshape(-1) for c in crops])

    helper = Helper(args.helper, args.model)
    try:
        ours, theirs = helper.embed(crops_rgb, len(crops)), opencv()
        theirs = theirs / np.linalg.norm(theirs, axis=1, keepdims=True)
        cosines = np.sum(ours * theirs, axis=1)
        if cosines.min() < 0.99:
            raise SystemExit(f"the two sides disagree: cosines {cosines}")
        helper_times, opencv_times, ratios = [], [], []
        for _ in range(args.runs):
            start = time.perf_counter()
            for _ in range(args.iterations):
                helper.embed(crops_rgb, len(crops))
            helper_times.append((time.perf_counter() - start) / args.iterations)
            start = time.perf_counter()
            for _ in range(args.iterations):
                opencv()
            opencv_times.append((time.perf_counter() - start) / args.iterations)
            ratios.append(helper_times[-1] / opencv_times[-1])
    finally:
        helper.close()
    print(f"people: {len(crops)} crops, lowest cosine to OpenCV {cosines.min():.5f}; "
          f"load average {os.getloadavg()[0]:.1f}; OpenCV {cv2.__version__} with {cv2.getNumThreads()} threads")
    print(f"helper  median {statistics.median(helper_times) * 1e3:.2f} ms  ({', '.join(f'{t * 1e3:.2f}' for t in helper_times)})")
    print(f"opencv  median {statistics.median(opencv_times) * 1e3:.2f} ms  ({', '.join(f'{t * 1e3:.2f}' for t in opencv_times)})")
    print(f"helper / opencv: median {statistics.median(ratios):.3f}  ({', '.join(f'{r:.3f}' for r in ratios)})")


if __name__ == "__main__":
    sys.exit(main())
