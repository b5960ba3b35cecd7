// The original models run by onnxruntime, the reference the prepared models
// are checked against:
//   node ocr_reference.js ONNXRUNTIME_NODE_DIR MODEL INPUT.f32 D0,D1,D2,D3 OUTPUT.f32
// prints the output's dimensions.
const [runtimeDir, model, input, dims, output] = process.argv.slice(2);
const ort = require(runtimeDir);
const fs = require('fs');

(async () => {
  const bytes = fs.readFileSync(input);
  const data = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
  const session = await ort.InferenceSession.create(model, { intraOpNumThreads: 1, interOpNumThreads: 1 });
  const feeds = { [session.inputNames[0]]: new ort.Tensor('float32', data, dims.split(',').map(Number)) };
  const result = (await session.run(feeds))[session.outputNames[0]];
  fs.writeFileSync(output, Buffer.from(result.data.buffer, result.data.byteOffset, result.data.byteLength));
  console.log(result.dims.join(','));
})().catch((e) => {
  console.error(String(e));
  process.exit(1);
});
