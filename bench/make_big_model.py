#!/usr/bin/python3
"""A depth-shaped model of about 90 MB, for measuring what verifying a file
of a published model's size costs the helper's start-up: "pixel_values"
1×3×518×518 → "predicted_depth" 1×518×518, the sum of the planes plus
nothing from a 4096 × 5500 matrix product that the runtime must load and run.

usage: bench/make_big_model.py OUT.onnx
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures"))
from onnx_helpers import const, model, node, value  # noqa: E402

import onnx  # noqa: E402


def main(out):
    weights = np.random.default_rng(3).standard_normal((4096, 5500)).astype(np.float32)
    nodes = [node("ReduceSum", ["pixel_values", "axes"], ["summed"], keepdims=0),
             node("Reshape", ["pixel_values", "flat_shape"], ["flat"]),
             node("Slice", ["flat", "starts", "ends", "last"], ["row"]),
             node("MatMul", ["row", "w"], ["product"]),
             node("ReduceSum", ["product"], ["total"], keepdims=1),
             node("Mul", ["total", "zero"], ["nothing"]),
             node("Add", ["summed", "nothing"], ["predicted_depth"])]
    inits = [const("axes", [1], np.int64), const("flat_shape", [1, -1], np.int64), const("starts", [0], np.int64),
             const("ends", [4096], np.int64), const("last", [1], np.int64), const("w", weights),
             const("zero", np.float32(0))]
    m = model(nodes, [value("pixel_values", [1, 3, 518, 518])], [value("predicted_depth", [1, 518, 518])], inits)
    onnx.save(m, out + ".tmp")
    os.replace(out + ".tmp", out)


if __name__ == "__main__":
    main(sys.argv[1])
