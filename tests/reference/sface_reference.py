#!/usr/bin/python3
"""OpenCV's own face pipeline, for cross-checking the helper's "embed":
YuNet on cv2.dnn finds the faces, cv2.FaceRecognizerSF aligns each on its
landmarks into the 112×112 crop and computes its feature, and its match()
gives the cosine of every pair. (Debian's OpenCV 4.6 predates the outputs of
the 2023 YuNet file, so its cv2.FaceDetectorYN cannot run it; the decoding
here is YuNet's own: score √(cls × obj), boxes and landmarks on each
stride's grid.)

Usage: sface_reference.py SFACE_MODEL YUNET_MODEL OUT_DIR

The faces: the astronaut photo; the same photo rescaled, slightly turned and
re-lit; the same photo at half its resolution; and the two people of
facerec_two_people.jpg. Writes OUT_DIR/crops.rgb (the crops as RGB, one
after the other, as the helper takes them) and prints one line per face,
"face LABEL PERSON" and the 128 values of its unit-length feature, then one
line per pair, "match I J COSINE".
"""
import os
import sys

import cv2
import numpy as np

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "faces")


def photos():
    astronaut = cv2.imread(os.path.join(DATA, "skimage_astronaut.png"), cv2.IMREAD_COLOR)
    h, w = astronaut.shape[:2]
    # Turned by 8 degrees and shrunk to 0.7 about the face, then re-lit: darker,
    # warmer and with another gamma.
    turn = cv2.getRotationMatrix2D((230.0, 140.0), 8.0, 0.7)
    turned = cv2.warpAffine(astronaut, turn, (w, h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REFLECT)
    lit = (turned.astype(np.float32) / 255.0) ** 1.25 * np.array([0.8, 0.9, 1.05], np.float32) * 255.0
    relit = np.clip(lit + 0.5, 0, 255).astype(np.uint8)
    half = cv2.resize(astronaut, (w // 2, h // 2), interpolation=cv2.INTER_AREA)
    two = cv2.imread(os.path.join(DATA, "facerec_two_people.jpg"), cv2.IMREAD_COLOR)
    return [("astronaut", astronaut, ["astronaut"]), ("astronaut-turned-relit", relit, ["astronaut"]),
            ("astronaut-half", half, ["astronaut"]), ("two-people", two, ["left", "right"])]


def detect(net, photo):
    """Faces in FaceDetectorYN's layout: x, y, w, h, five landmarks, score."""
    h, w = photo.shape[:2]
    scale = 640.0 / max(h, w)
    frame = np.zeros((640, 640, 3), np.uint8)
    frame[: round(h * scale), : round(w * scale)] = cv2.resize(photo, (round(w * scale), round(h * scale)),
                                                               interpolation=cv2.INTER_AREA)
    net.setInput(cv2.dnn.blobFromImage(frame))
    names = [f"{kind}_{s}" for s in (8, 16, 32) for kind in ("cls", "obj", "bbox", "kps")]
    outputs = dict(zip(names, net.forward(names)))
    found = []
    for s in (8, 16, 32):
        cols = 640 // s
        cls = np.clip(outputs[f"cls_{s}"].reshape(-1), 0, 1)
        obj = np.clip(outputs[f"obj_{s}"].reshape(-1), 0, 1)
        bbox = outputs[f"bbox_{s}"].reshape(-1, 4)
        kps = outputs[f"kps_{s}"].reshape(-1, 10)
        for a in np.nonzero(np.sqrt(cls * obj) >= 0.8)[0]:
            col, row = a % cols, a // cols
            bw, bh = np.exp(bbox[a, 2]) * s, np.exp(bbox[a, 3]) * s
            x, y = (col + bbox[a, 0]) * s - bw / 2, (row + bbox[a, 1]) * s - bh / 2
            marks = [((col if k % 2 == 0 else row) + kps[a, k]) * s for k in range(10)]
            found.append(np.array([x, y, bw, bh, *marks, np.sqrt(cls[a] * obj[a])], np.float32))
    found.sort(key=lambda f: -f[14])
    kept = []
    for f in found:
        def iou(k):
            ix = max(0.0, min(f[0] + f[2], k[0] + k[2]) - max(f[0], k[0]))
            iy = max(0.0, min(f[1] + f[3], k[1] + k[3]) - max(f[1], k[1]))
            union = f[2] * f[3] + k[2] * k[3] - ix * iy
            return ix * iy / union if union > 0 else 0.0
        if all(iou(k) <= 0.3 for k in kept):
            kept.append(f)
    for f in kept:
        f[:14] /= scale
    return kept


def main(sface_model, yunet_model, out_dir):
    recognizer = cv2.FaceRecognizerSF.create(sface_model, "")
    net = cv2.dnn.readNetFromONNX(yunet_model)
    faces, crops = [], []
    for label, photo, people in photos():
        found = sorted(detect(net, photo), key=lambda f: f[0])
        if len(found) != len(people):
            raise SystemExit(f"{label}: {len(found)} faces found, expected {len(people)}")
        for person, face in zip(people, found):
            crop = recognizer.alignCrop(photo, face)
            feature = recognizer.feature(crop).reshape(-1).astype(np.float64)
            faces.append((f"{label}#{person}", person, feature, recognizer.feature(crop)))
            crops.append(cv2.cvtColor(crop, cv2.COLOR_BGR2RGB))
    with open(os.path.join(out_dir, "crops.rgb"), "wb") as f:
        for crop in crops:
            f.write(np.ascontiguousarray(crop, dtype=np.uint8).tobytes())
    for name, person, feature, _ in faces:
        unit = feature / max(np.linalg.norm(feature), 1e-6)
        print("face", name, person, " ".join(f"{v:.9g}" for v in unit))
    for i in range(len(faces)):
        for j in range(i + 1, len(faces)):
            print("match", i, j, f"{recognizer.match(faces[i][3], faces[j][3], cv2.FaceRecognizerSF_FR_COSINE):.9g}")


if __name__ == "__main__":
    main(*sys.argv[1:4])
