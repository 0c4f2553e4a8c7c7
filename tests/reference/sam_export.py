#!/usr/bin/python3
"""The segmentation package made from the SAM 2.1 hiera small weights that the
model hub serves in the transformers format (facebook/sam2.1-hiera-small),
for the real-model tier only: a stand-in for the published package, with the
same two graphs.

  encoder: "image" 1x3x1024x1024 -> "high_res_feats_0" 1x32x256x256,
           "high_res_feats_1" 1x64x128x128, "image_embed" 1x256x64x64; the
           mask decoder's two high-resolution projections and the no-memory
           embedding are applied inside, as the decoder expects its features.
  decoder: "image_embed", "high_res_feats_0", "high_res_feats_1",
           "point_coords" 1xNx2 (in the 1024 frame), "point_labels" 1xN,
           "mask_input" 1x1x256x256, "has_mask_input" 1 -> "masks"
           1x3x1024x1024 (the 256 logits resized bilinearly, clamped to
           +-32), "iou_predictions" 1x3, "low_res_masks" 1x3x256x256. The
           three candidates are the multimask tokens 1 to 3; the prompt
           encoder adds half a pixel and a padding point of label -1.

Usage: sam_export.py

Runs itself in a virtual environment that it keeps in the tier's cache folder,
${XDG_CACHE_HOME:-~/.cache}/lumaret-tests/sam21-venv, made on first use from
sam_requirements.txt (torch is large: some 7 GB installed). The export goes to
${XDG_CACHE_HOME:-~/.cache}/lumaret-tests/sam21-export/: the package
mask-object-sam21-small.dtmodel, its .sha256, and encoder.onnx and
decoder.onnx loose beside it. It is made once per machine and again only when
EXPORT_VERSION or the requirements change (a stamp says which made it); runs
side by side wait for each other.

The last line of its output is the answer: "ready PACKAGE_PATH"; "not-served
WHY" (the hub answered 403 or 404 for the weights, status 3); or "unreachable
WHY" (the hub or the package index could not be reached, status 4). Progress
and everything else go to standard error.
"""
import fcntl
import hashlib
import json
import os
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
REQUIREMENTS = os.path.join(HERE, "sam_requirements.txt")
REPO = "facebook/sam2.1-hiera-small"
# Raised whenever the graphs or the package change, so that a kept export is made again.
EXPORT_VERSION = 1
PACKAGE = "mask-object-sam21-small"
CONFIG = {
    "id": PACKAGE,
    "name": "mask sam2.1 hiera small",
    "description": "Segment Anything 2.1 (Hiera Small) for interactive masking; exported for tests from "
    + REPO,
    "task": "mask",
    "arch": "sam2",
    "backend": "onnx",
    "version": "1.0",
}


def cache_dir():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "lumaret-tests")


VENV = os.path.join(cache_dir(), "sam21-venv")
EXPORT = os.path.join(cache_dir(), "sam21-export")


def digest_of(*paths):
    h = hashlib.sha256()
    for path in paths:
        with open(path, "rb") as f:
            h.update(f.read())
    return h.hexdigest()


def say(text):
    print("sam_export: " + text, file=sys.stderr, flush=True)


def answer(kind, text, status):
    print(kind + " " + text, flush=True)
    sys.exit(status)


def locked():
    """Held until the process ends: one environment and one export at a time."""
    os.makedirs(cache_dir(), exist_ok=True)
    lock = open(os.path.join(cache_dir(), "sam21.lock"), "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    return lock


def ensure_venv():
    """The environment, made or brought up to the pins; returns its python."""
    python = os.path.join(VENV, "bin", "python")
    stamp = os.path.join(VENV, "lumaret-requirements.sha256")
    want = digest_of(REQUIREMENTS)
    if os.path.exists(stamp) and open(stamp).read().strip() == want:
        return python
    if not os.path.exists(python):
        say("making the exporter's environment in " + VENV + " (once per machine)")
        subprocess.run([sys.executable, "-m", "venv", VENV], check=True)
    say("installing torch, transformers and onnx into it (some 3 GB to download)")
    pip = subprocess.run([python, "-m", "pip", "install", "--quiet", "-r", REQUIREMENTS])
    if pip.returncode != 0:
        answer("unreachable", "cannot reach the package index for the exporter's environment "
               "(pip install -r tests/reference/sam_requirements.txt ended with status %d)" % pip.returncode, 4)
    with open(stamp + ".tmp", "w") as f:
        f.write(want + "\n")
    os.replace(stamp + ".tmp", stamp)
    return python


def in_venv():
    return os.path.realpath(sys.prefix) == os.path.realpath(VENV)


# ---- inside the environment --------------------------------------------------


def hub_weights():
    """The weights, fetched into the hub's own cache; a refusal or an outage is an answer."""
    import huggingface_hub
    import requests

    try:
        for name in ("config.json", "model.safetensors", "preprocessor_config.json"):
            huggingface_hub.hf_hub_download(REPO, name)
    except (requests.RequestException, OSError) as e:
        # The hub's client wraps the HTTP answer when it has no copy to fall back on.
        cause = e
        while cause is not None and getattr(cause, "response", None) is None:
            cause = cause.__cause__ or cause.__context__
        response = cause.response if cause is not None else None
        if response is not None and response.status_code in (403, 404):
            answer("not-served", "not served here: %d from %s" % (response.status_code, response.url), 3)
        where = response.url if response is not None else huggingface_hub.constants.ENDPOINT + "/" + REPO
        answer("unreachable", "cannot reach %s: %s" % (where, str(e).splitlines()[0]), 4)


def export(out_dir):
    import torch
    from transformers import Sam2Model

    torch.manual_seed(0)
    model = Sam2Model.from_pretrained(REPO, attn_implementation="eager").eval()

    class Encoder(torch.nn.Module):
        def __init__(self, sam):
            super().__init__()
            self.sam = sam

        def forward(self, image):
            feats, _, _, _ = self.sam.get_image_features(image)
            feats[-1] = feats[-1] + self.sam.no_memory_embedding
            s0, s1, embed = [
                f.permute(1, 2, 0).reshape(1, -1, *size) for f, size in zip(feats, self.sam.backbone_feature_sizes)
            ]
            return s0, s1, embed

    class Decoder(torch.nn.Module):
        def __init__(self, sam):
            super().__init__()
            self.sam = sam

        def forward(self, image_embed, high_res_feats_0, high_res_feats_1, point_coords, point_labels, mask_input,
                    has_mask_input):
            sam = self.sam
            # The prompt encoder adds the half pixel and the padding point.
            points = point_coords[:, None]
            labels = point_labels[:, None].round().to(torch.int64)
            sparse = sam.prompt_encoder._embed_points(points, labels, pad=True)
            flag = has_mask_input.reshape(1, 1, 1, 1)
            no_mask = sam.prompt_encoder.no_mask_embed.weight.reshape(1, -1, 1, 1)
            dense = flag * sam.prompt_encoder.mask_embed(mask_input) + (1 - flag) * no_mask
            positional = sam.get_image_wide_positional_embeddings()
            low_res, iou, _, _ = sam.mask_decoder(
                image_embeddings=image_embed,
                image_positional_embeddings=positional,
                sparse_prompt_embeddings=sparse,
                dense_prompt_embeddings=dense,
                multimask_output=True,
                high_resolution_features=[high_res_feats_0, high_res_feats_1],
            )
            low_res = low_res[:, 0]
            masks = torch.nn.functional.interpolate(low_res, size=(1024, 1024), mode="bilinear", align_corners=False)
            return masks.clamp(-32.0, 32.0), iou[:, 0], low_res

    image = torch.randn(1, 3, 1024, 1024)
    encoder_path = os.path.join(out_dir, "encoder.onnx")
    decoder_path = os.path.join(out_dir, "decoder.onnx")
    with torch.no_grad():
        say("exporting the encoder")
        torch.onnx.export(Encoder(model), (image,), encoder_path, input_names=["image"],
                          output_names=["high_res_feats_0", "high_res_feats_1", "image_embed"], opset_version=17,
                          dynamo=False)
        s0, s1, embed = Encoder(model)(image)
        say("exporting the decoder")
        decoder_args = (embed, s0, s1, torch.tensor([[[500.0, 375.0], [200.0, 600.0]]]), torch.tensor([[1.0, 0.0]]),
                        torch.zeros(1, 1, 256, 256), torch.zeros(1))
        points = {1: "points"}
        torch.onnx.export(Decoder(model), decoder_args, decoder_path,
                          input_names=["image_embed", "high_res_feats_0", "high_res_feats_1", "point_coords",
                                       "point_labels", "mask_input", "has_mask_input"],
                          output_names=["masks", "iou_predictions", "low_res_masks"],
                          dynamic_axes={"point_coords": points, "point_labels": points}, opset_version=17,
                          dynamo=False)
    import onnx
    for path in (encoder_path, decoder_path):
        onnx.checker.check_model(path)
    return encoder_path, decoder_path


def pack(out_dir, encoder_path, decoder_path):
    # Deflated like the published package, the graphs in a folder named after it.
    path = os.path.join(out_dir, PACKAGE + ".dtmodel")
    with zipfile.ZipFile(path + ".tmp", "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(PACKAGE + "/", b"")
        z.writestr(PACKAGE + "/config.json", json.dumps(CONFIG, indent=2) + "\n")
        z.write(encoder_path, PACKAGE + "/encoder.onnx")
        z.write(decoder_path, PACKAGE + "/decoder.onnx")
    os.replace(path + ".tmp", path)
    return path


def stamp_text():
    return "%d %s" % (EXPORT_VERSION, digest_of(REQUIREMENTS))


def run_export():
    os.makedirs(EXPORT, exist_ok=True)
    package = os.path.join(EXPORT, PACKAGE + ".dtmodel")
    stamp = os.path.join(EXPORT, "stamp")
    if os.path.exists(package) and os.path.exists(stamp) and open(stamp).read().strip() == stamp_text():
        return package
    hub_weights()
    say("exporting " + REPO + " into " + EXPORT + " (once per machine)")
    for name in ("stamp", PACKAGE + ".dtmodel", PACKAGE + ".dtmodel.sha256"):
        if os.path.exists(os.path.join(EXPORT, name)):
            os.remove(os.path.join(EXPORT, name))
    encoder_path, decoder_path = export(EXPORT)
    package = pack(EXPORT, encoder_path, decoder_path)
    with open(package + ".sha256", "w") as f:
        f.write(digest_of(package) + "  " + PACKAGE + ".dtmodel\n")
    with open(os.path.join(EXPORT, "README"), "w") as f:
        f.write("A test stand-in for the published " + PACKAGE + ".dtmodel, exported from " + REPO +
                " by the repository's tests/reference/sam_export.py; encoder.onnx and decoder.onnx are its graphs.\n")
    with open(stamp, "w") as f:
        f.write(stamp_text() + "\n")
    return package


def main():
    lock = locked()
    if not in_venv():
        python = ensure_venv()
        lock.close()
        os.execv(python, [python, os.path.abspath(__file__)] + sys.argv[1:])
    answer("ready", run_export(), 0)


if __name__ == "__main__":
    main()
