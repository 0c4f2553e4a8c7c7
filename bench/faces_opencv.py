#!/usr/bin/python3
""""faces" through the AI helper against OpenCV's DNN module on the same
YuNet file, side by side in one run.

The helper is a running process: each request sends the 640x640 RGB picture
over its pipe and reads the reply line and floats back. OpenCV gets the same
picture as a BGR array (as cv2.imread gives it) and runs blobFromImage, the
network, the same decoding (score = sqrt(clamp(cls) * clamp(obj)) >= 0.8,
boxes and landmarks from the anchor grid) and suppression (cv2.dnn.NMSBoxes,
IoU 0.3, as OpenCV's own face detector uses). Both are warmed by one request.
Repetitions alternate the two sides; each repetition is the mean of
--iterations requests; the figures are medians over repetitions, and the
ratio is helper / OpenCV. Both sides' faces are checked to agree.

It uses Debian's python3-opencv, hence /usr/bin/python3.

usage: bench/faces_opencv.py [--runs 5] [--iterations 50] HELPER MODEL PICTURE_RGB
"""
import argparse
import os
import statistics
import struct
import time

import cv2
import numpy as np

from seeded_helper import SeededHelper

SIDE = 640
FACE_FLOATS = 15
MIN_SCORE = 0.8
MAX_OVERLAP = 0.3
NAMES = [f"{kind}_{s}" for s in (8, 16, 32) for kind in ("cls", "obj", "bbox", "kps")]


class Helper(SeededHelper):
    def __init__(self, program, model):
        super().__init__(program, model, os.path.basename(model), "lumaret-faces-bench-")

    def faces(self, picture):
        self.process.stdin.write(b"faces\n")
        self.process.stdin.write(picture)
        self.process.stdin.flush()
        line = self.process.stdout.readline().decode().rstrip("\n")
        if not line.startswith("ok "):
            raise RuntimeError(f"helper answered {line!r}")
        count = int(line[3:])
        data = self.process.stdout.read(count * FACE_FLOATS * 4)
        values = struct.unpack(f"<{count * FACE_FLOATS}f", data)
        return [values[i * FACE_FLOATS:(i + 1) * FACE_FLOATS] for i in range(count)]


def opencv_faces(net, bgr):
    net.setInput(cv2.dnn.blobFromImage(bgr))
    outputs = net.forward(NAMES)
    boxes, scores, landmarks = [], [], []
    for i, stride in enumerate((8, 16, 32)):
        cls, obj, bbox, kps = (o.reshape(o.shape[1], -1) for o in outputs[4 * i:4 * i + 4])
        score = np.sqrt(np.clip(cls[:, 0], 0, 1) * np.clip(obj[:, 0], 0, 1))
        keep = np.nonzero(score >= MIN_SCORE)[0]
        cols = SIDE // stride
        col = (keep % cols).astype(np.float32)
        row = (keep // cols).astype(np.float32)
        b = bbox[keep]
        w = np.exp(b[:, 2]) * stride
        h = np.exp(b[:, 3]) * stride
        x = (col + b[:, 0]) * stride - w / 2
        y = (row + b[:, 1]) * stride - h / 2
        k = kps[keep].reshape(-1, 5, 2)
        marks = np.stack([(col[:, None] + k[:, :, 0]) * stride, (row[:, None] + k[:, :, 1]) * stride], axis=2)
        boxes += np.stack([x, y, w, h], axis=1).tolist()
        scores += score[keep].tolist()
        landmarks += marks.reshape(-1, 10).tolist()
    kept = cv2.dnn.NMSBoxes(boxes, scores, MIN_SCORE, MAX_OVERLAP) if boxes else []
    return [tuple(boxes[j]) + (scores[j],) + tuple(landmarks[j]) for j in np.array(kept).flatten()]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--iterations", type=int, default=50)
    parser.add_argument("helper")
    parser.add_argument("model")
    parser.add_argument("picture")
    args = parser.parse_args()

    with open(args.picture, "rb") as f:
        picture = f.read()
    bgr = np.frombuffer(picture, np.uint8).reshape(SIDE, SIDE, 3)[:, :, ::-1].copy()
    net = cv2.dnn.readNetFromONNX(args.model)
    helper = Helper(args.helper, args.model)
    try:
        ours, theirs = helper.faces(picture), opencv_faces(net, bgr)
        if len(ours) != len(theirs) or any(
                max(abs(a - b) for a, b in zip(f, g)) > 0.5 for f, g in zip(ours, theirs)):
            raise SystemExit(f"the two sides disagree:\n helper {ours}\n opencv {theirs}")
        helper_times, opencv_times, ratios = [], [], []
        for _ in range(args.runs):
            start = time.perf_counter()
            for _ in range(args.iterations):
                helper.faces(picture)
            helper_times.append((time.perf_counter() - start) / args.iterations)
            start = time.perf_counter()
            for _ in range(args.iterations):
                opencv_faces(net, bgr)
            opencv_times.append((time.perf_counter() - start) / args.iterations)
            ratios.append(helper_times[-1] / opencv_times[-1])
    finally:
        helper.close()
    print(f"faces: {len(ours)} found by both; load average {os.getloadavg()[0]:.1f}; "
          f"OpenCV {cv2.__version__} with {cv2.getNumThreads()} threads")
    print(f"helper  median {statistics.median(helper_times) * 1e3:.2f} ms  ({', '.join(f'{t * 1e3:.2f}' for t in helper_times)})")
    print(f"opencv  median {statistics.median(opencv_times) * 1e3:.2f} ms  ({', '.join(f'{t * 1e3:.2f}' for t in opencv_times)})")
    print(f"helper / opencv: median {statistics.median(ratios):.3f}  ({', '.join(f'{r:.3f}' for r in ratios)})")


if __name__ == "__main__":
    main()
