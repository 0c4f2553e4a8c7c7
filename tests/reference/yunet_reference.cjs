// An independent YuNet run for cross-checking the helper: another runtime
// (onnxruntime-node) and a decoder written apart from the C++ one.
// Usage: node yunet_reference.cjs NODE_MODULES MODEL PICTURE_640x640.rgb
// Prints one line per face: x y w h score x0 y0 … x4 y4.
'use strict';
const fs = require('fs');
const path = require('path');

async function main() {
  const [modules, modelPath, picturePath] = process.argv.slice(2);
  const ort = require(path.join(modules, 'onnxruntime-node'));
  const rgb = fs.readFileSync(picturePath);
  const side = 640, area = side * side;
  if (rgb.length !== area * 3) throw new Error(`picture has ${rgb.length} bytes`);
  const planes = new Float32Array(area * 3);
  for (let p = 0; p < area; p++) {
    for (let c = 0; c < 3; c++) planes[(2 - c) * area + p] = rgb[p * 3 + c];
  }
  const session = await ort.InferenceSession.create(modelPath);
  const out = await session.run({[session.inputNames[0]]: new ort.Tensor('float32', planes, [1, 3, side, side])});

  const found = [];
  for (const stride of [8, 16, 32]) {
    const cls = out[`cls_${stride}`].data, obj = out[`obj_${stride}`].data;
    const bbox = out[`bbox_${stride}`].data, kps = out[`kps_${stride}`].data;
    const per = side / stride;
    for (let a = 0; a < cls.length; a++) {
      const clip = (v) => Math.min(1, Math.max(0, v));
      const score = Math.sqrt(clip(cls[a]) * clip(obj[a]));
      if (score < 0.8) continue;
      const gx = a % per, gy = Math.floor(a / per);
      const w = Math.exp(bbox[a * 4 + 2]) * stride, h = Math.exp(bbox[a * 4 + 3]) * stride;
      const x = (gx + bbox[a * 4]) * stride - w / 2, y = (gy + bbox[a * 4 + 1]) * stride - h / 2;
      const marks = [];
      for (let k = 0; k < 5; k++) marks.push((gx + kps[a * 10 + 2 * k]) * stride, (gy + kps[a * 10 + 2 * k + 1]) * stride);
      found.push({box: [x, y, w, h], score, marks, order: found.length});
    }
  }
  found.sort((p, q) => q.score - p.score || p.order - q.order);
  const kept = [];
  for (const f of found) {
    const clash = kept.some((k) => {
      const ix = Math.max(0, Math.min(f.box[0] + f.box[2], k.box[0] + k.box[2]) - Math.max(f.box[0], k.box[0]));
      const iy = Math.max(0, Math.min(f.box[1] + f.box[3], k.box[1] + k.box[3]) - Math.max(f.box[1], k.box[1]));
      const union = f.box[2] * f.box[3] + k.box[2] * k.box[3] - ix * iy;
      return union > 0 && (ix * iy) / union > 0.3;
    });
    if (!clash) kept.push(f);
  }
  for (const f of kept) console.log([...f.box, f.score, ...f.marks].join(' '));
}

main().catch((e) => { console.error(String(e)); process.exit(1); });
