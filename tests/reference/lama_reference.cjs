// An independent LaMa run for cross-checking the helper: another runtime
// (onnxruntime-node) with the input and output conversions written apart
// from the C++ ones. "image": planes R, G, B of byte / 255, 0 where the mask
// is set; "mask": 1 where the mask byte is not 0, else 0; the first output,
// planes R, G, B on a 0 … 255 scale, rounded half away from zero and clamped.
// Usage: node lama_reference.cjs NODE_MODULES MODEL PICTURE_512x512.rgb MASK_512x512 OUT.rgb
'use strict';
const fs = require('fs');
const path = require('path');

async function main() {
  const [modules, modelPath, picturePath, maskPath, out] = process.argv.slice(2);
  const ort = require(path.join(modules, 'onnxruntime-node'));
  const side = 512, area = side * side;
  const rgb = fs.readFileSync(picturePath), mask = fs.readFileSync(maskPath);
  if (rgb.length !== area * 3 || mask.length !== area) throw new Error('picture or mask of the wrong size');
  const image = new Float32Array(area * 3), holes = new Float32Array(area);
  for (let p = 0; p < area; p++) {
    holes[p] = mask[p] ? 1 : 0;
    for (let c = 0; c < 3; c++) image[c * area + p] = mask[p] ? 0 : rgb[p * 3 + c] / 255;
  }
  const session = await ort.InferenceSession.create(modelPath);
  const result = await session.run({
    image: new ort.Tensor('float32', image, [1, 3, side, side]),
    mask: new ort.Tensor('float32', holes, [1, 1, side, side]),
  });
  const planes = result[session.outputNames[0]].data;
  if (planes.length !== area * 3) throw new Error(`model returned ${planes.length} values`);
  const bytes = Buffer.alloc(area * 3);
  for (let p = 0; p < area; p++) {
    for (let c = 0; c < 3; c++) {
      const v = planes[c * area + p];
      bytes[p * 3 + c] = v > 0 ? Math.min(255, Math.floor(v + 0.5)) : 0;
    }
  }
  fs.writeFileSync(out, bytes);
}

main().catch((e) => { console.error(String(e)); process.exit(1); });
