#!/usr/bin/python3
"""transformers' own SAM 2.1 (Sam2Model with its Sam2Processor, the weights of
facebook/sam2.1-hiera-small), for cross-checking the helper's "sam-mask" on the
package that sam_export.py makes from the same weights.

Usage: sam_reference.py OUT_DIR < CASES

CASES is JSON: {"photo": PATH, "cases": [{"name": NAME, "points": [[X, Y,
LABEL], ...]}, ...]} with X and Y in the photo's pixels. Writes OUT_DIR/photo.rgb
(the photo as decoded here, RGB rows, to give the helper the same picture) and,
per case, OUT_DIR/NAME.best and OUT_DIR/NAME.whole: 1024x1024 bytes, 1 where the
chosen candidate's logit is above 0, in the square frame of the stretched photo.
The candidates are the model's three multimask outputs, their 256x256 logits
resized bilinearly to 1024x1024; the choice is the helper's documented rule,
written again here: the best-scored one, and for "whole" the largest confident
one that covers at most a quarter of the frame. Prints "photo W H", then one
line per case: "case NAME iou I0 I1 I2 best K whole K".
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sam_export  # noqa: E402


def best_scored(iou):
    k = 1 if iou[1] > iou[0] else 0
    return 2 if iou[2] > iou[k] else k


def whole(iou, areas, side):
    best = best_scored(iou)
    for k in range(3):
        if iou[k] >= 0.5 and 4 * areas[k] <= side * side and areas[best] < areas[k]:
            best = k
    return best


def main():
    if not sam_export.in_venv():
        python = sam_export.ensure_venv()
        os.execv(python, [python, os.path.abspath(__file__)] + sys.argv[1:])
    import numpy as np
    import torch
    from PIL import Image
    from transformers import Sam2Model, Sam2Processor

    out = sys.argv[1]
    request = json.load(sys.stdin)
    model = Sam2Model.from_pretrained(sam_export.REPO).eval()
    processor = Sam2Processor.from_pretrained(sam_export.REPO)
    photo = Image.open(request["photo"]).convert("RGB")
    with open(os.path.join(out, "photo.rgb"), "wb") as f:
        f.write(photo.tobytes())
    print("photo %d %d" % photo.size)
    with torch.no_grad():
        pixels = processor(images=photo, return_tensors="pt")["pixel_values"]
        embeddings = model.get_image_embeddings(pixels)
        for case in request["cases"]:
            points = [[p[0], p[1]] for p in case["points"]]
            labels = [int(p[2]) for p in case["points"]]
            inputs = processor(images=photo, input_points=[[points]], input_labels=[[labels]], return_tensors="pt")
            result = model(image_embeddings=embeddings, input_points=inputs["input_points"],
                           input_labels=inputs["input_labels"], multimask_output=True)
            low_res = result.pred_masks[0]  # 1 x 3 x 256 x 256
            logits = torch.nn.functional.interpolate(low_res, size=(1024, 1024), mode="bilinear",
                                                     align_corners=False)[0]
            iou = result.iou_scores[0, 0].tolist()
            above = (logits > 0).numpy().astype(np.uint8)
            areas = [int(a.sum()) for a in above]
            chosen = {"best": best_scored(iou), "whole": whole(iou, areas, 1024)}
            for kind, k in chosen.items():
                with open(os.path.join(out, "%s.%s" % (case["name"], kind)), "wb") as f:
                    f.write(above[k].tobytes())
            print("case %s iou %.6f %.6f %.6f best %d whole %d" % (case["name"], *iou, chosen["best"],
                                                                   chosen["whole"]), flush=True)


if __name__ == "__main__":
    main()
