// The peer of the recogniser benchmark: the same float encoder, exported to ONNX, on ONNX Runtime's
// CPU provider, over as many windows as the benchmark's run encoded (the encoder's work does not
// depend on the values: the windows are fixed-size mel blocks of speech-like noise). Tries each
// thread setting and prints the best as one JSON line. Benchmark only.
//
//   node peer.js ENCODER.onnx WINDOWS N_MELS VALID_FRAMES ENC_FRAMES
'use strict';
const os = require('os');
const ort = require('onnxruntime-node');

async function timeWith(model, windows, intra, concurrent) {
  const sessions = [];
  for (let i = 0; i < concurrent; i++) {
    sessions.push(await ort.InferenceSession.create(model, {
      executionProviders: ['cpu'], intraOpNumThreads: intra, interOpNumThreads: 1,
      graphOptimizationLevel: 'all'}));
  }
  const feeds = (mel) => ({
    mel: new ort.Tensor('float32', mel, [1, mel.length / windows.frames, 1, windows.frames]),
    key_bias: new ort.Tensor('float32', new Float32Array(windows.encFrames), [1, windows.encFrames, 1, 1]),
    pad_mask: new ort.Tensor('float32', new Float32Array(windows.encFrames).fill(1), [1, 1, 1, windows.encFrames]),
  });
  await sessions[0].run(feeds(windows.mels[0]));  // warm
  const start = process.hrtime.bigint();
  let next = 0;
  await Promise.all(sessions.map(async (session) => {
    for (let i = next++; i < windows.mels.length; i = next++) await session.run(feeds(windows.mels[i]));
  }));
  return Number(process.hrtime.bigint() - start) / 1e9;
}

async function main() {
  const [model, count, mels, frames, encFrames] = process.argv.slice(2);
  let seed = 7;
  const windows = {frames: Number(frames), encFrames: Number(encFrames), mels: []};
  for (let w = 0; w < Number(count); w++) {
    const mel = new Float32Array(Number(mels) * Number(frames));
    for (let i = 0; i < mel.length; i++) {
      seed = (seed * 1664525 + 1013904223) >>> 0;
      mel[i] = seed / 2147483648 - 1;
    }
    windows.mels.push(mel);
  }
  const cores = os.availableParallelism ? os.availableParallelism() : os.cpus().length;
  const plans = [[cores, 1]];
  if (cores >= 4) plans.push([Math.floor(cores / 2), 2], [Math.floor(cores / 4), 4]);
  let best = null;
  for (const [intra, concurrent] of plans) {
    const seconds = await timeWith(model, windows, intra, concurrent);
    if (!best || seconds < best.seconds) best = {seconds, intra, concurrent};
  }
  console.log(JSON.stringify({windows: windows.mels.length, ...best}));
}

main().catch((error) => { console.error(error.message || String(error)); process.exit(1); });
