// An independent depth run for cross-checking the helper: another runtime
// (onnxruntime-node) with the input written apart from the C++ one
// (ImageNet mean and deviation per channel, planes R, G, B) and its own
// percentile stretch.
// Usage: node depth_reference.cjs NODE_MODULES MODEL PICTURE_518x518.rgb OUT
// Writes OUT.f32 (the model's raw output, little-endian floats) and OUT.map
// (one byte per pixel: the 1st to 99th percentile of every seventh value
// stretched to 0 … 255, larger raw values brighter).
'use strict';
const fs = require('fs');
const path = require('path');

const mean = [0.485, 0.456, 0.406], std = [0.229, 0.224, 0.225];

function stretch(values) {
  const sample = [];
  for (let i = 0; i < values.length; i += 7) sample.push(values[i]);
  sample.sort((a, b) => a - b);
  const lo = sample[Math.floor(sample.length / 100)], hi = sample[Math.floor((99 * sample.length) / 100)];
  const range = Math.max(hi - lo, 1e-6);
  const out = Buffer.alloc(values.length);
  for (let i = 0; i < values.length; i++) {
    const t = Math.min(1, Math.max(0, (values[i] - lo) / range));
    out[i] = Number.isNaN(t) ? 0 : Math.floor(t * 255 + 0.5);
  }
  return out;
}

async function main() {
  const [modules, modelPath, picturePath, out] = process.argv.slice(2);
  const ort = require(path.join(modules, 'onnxruntime-node'));
  const side = 518, area = side * side;
  const rgb = fs.readFileSync(picturePath);
  if (rgb.length !== area * 3) throw new Error(`picture has ${rgb.length} bytes`);
  const planes = new Float32Array(area * 3);
  for (let p = 0; p < area; p++) {
    for (let c = 0; c < 3; c++) planes[c * area + p] = (rgb[p * 3 + c] / 255 - mean[c]) / std[c];
  }
  const session = await ort.InferenceSession.create(modelPath);
  const result = await session.run({[session.inputNames[0]]: new ort.Tensor('float32', planes, [1, 3, side, side])});
  const depth = result[session.outputNames[0]].data;
  if (depth.length !== area) throw new Error(`model returned ${depth.length} values`);
  fs.writeFileSync(`${out}.f32`, Buffer.from(depth.buffer, depth.byteOffset, depth.byteLength));
  fs.writeFileSync(`${out}.map`, stretch(depth));
}

main().catch((e) => { console.error(String(e)); process.exit(1); });
