// The peer of the recogniser benchmark: the same encoder, exported to ONNX (float, or rewritten to
// int8 by quantise_onnx_encoder.py), on ONNX Runtime's CPU provider, over as many windows as the
// benchmark's run encoded (the encoder's work does not depend on the values: the windows are
// fixed-size mel blocks of speech-like noise). Tries each thread setting and prints the best as
// one JSON line. With --compare, runs two encoders on the same few windows and prints how far the
// second's output lies from the first's. Benchmark only.
//
//   node peer.js ENCODER.onnx WINDOWS N_MELS VALID_FRAMES ENC_FRAMES
//   node peer.js --compare FLOAT.onnx INT8.onnx WINDOWS N_MELS VALID_FRAMES ENC_FRAMES
//   node peer.js --profile ENCODER.onnx N_MELS VALID_FRAMES ENC_FRAMES
// With --profile, prints where one warm window's time goes, by operator type, from ONNX Runtime's
// own profiler, as the rows of a table.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const ort = require('onnxruntime-node');

function makeWindows(count, mels, frames, encFrames) {
  let seed = 7;
  const windows = {frames, encFrames, mels: []};
  for (let w = 0; w < count; w++) {
    const mel = new Float32Array(mels * frames);
    for (let i = 0; i < mel.length; i++) {
      seed = (seed * 1664525 + 1013904223) >>> 0;
      mel[i] = seed / 2147483648 - 1;
    }
    windows.mels.push(mel);
  }
  return windows;
}

function feeds(windows, mel) {
  return {
    mel: new ort.Tensor('float32', mel, [1, mel.length / windows.frames, 1, windows.frames]),
    key_bias: new ort.Tensor('float32', new Float32Array(windows.encFrames), [1, windows.encFrames, 1, 1]),
    pad_mask: new ort.Tensor('float32', new Float32Array(windows.encFrames).fill(1), [1, 1, 1, windows.encFrames]),
  };
}

function session(model, intra, extra = {}) {
  return ort.InferenceSession.create(model, {
    executionProviders: ['cpu'], intraOpNumThreads: intra, interOpNumThreads: 1, graphOptimizationLevel: 'all',
    ...extra});
}

async function timeWith(model, windows, intra, concurrent) {
  const sessions = [];
  for (let i = 0; i < concurrent; i++) sessions.push(await session(model, intra));
  await sessions[0].run(feeds(windows, windows.mels[0]));  // warm
  const start = process.hrtime.bigint();
  let next = 0;
  await Promise.all(sessions.map(async (s) => {
    for (let i = next++; i < windows.mels.length; i = next++) await s.run(feeds(windows, windows.mels[i]));
  }));
  return Number(process.hrtime.bigint() - start) / 1e9;
}

function cores() {
  return os.availableParallelism ? os.availableParallelism() : os.cpus().length;
}

async function measure(model, windows) {
  const n = cores();
  const plans = [[n, 1]];
  if (n >= 4) plans.push([Math.floor(n / 2), 2], [Math.floor(n / 4), 4]);
  let best = null;
  for (const [intra, concurrent] of plans) {
    const seconds = await timeWith(model, windows, intra, concurrent);
    if (!best || seconds < best.seconds) best = {seconds, intra, concurrent};
  }
  return {windows: windows.mels.length, ...best};
}

// The largest relative L2 error and the smallest cosine of the second encoder's output against
// the first's, over the windows.
async function compare(reference, other, windows) {
  const a = await session(reference, cores());
  const b = await session(other, cores());
  let worstError = 0, worstCosine = 1;
  for (const mel of windows.mels) {
    const x = Object.values(await a.run(feeds(windows, mel)))[0].data;
    const y = Object.values(await b.run(feeds(windows, mel)))[0].data;
    let dot = 0, xx = 0, yy = 0, dd = 0;
    for (let i = 0; i < x.length; i++) {
      dot += x[i] * y[i]; xx += x[i] * x[i]; yy += y[i] * y[i]; dd += (x[i] - y[i]) ** 2;
    }
    worstError = Math.max(worstError, Math.sqrt(dd / xx));
    worstCosine = Math.min(worstCosine, dot / Math.sqrt(xx * yy));
  }
  return {windows: windows.mels.length, relative_error: worstError, cosine: worstCosine};
}

// Profiles three windows and keeps the last one's operators: the first runs pay for warming up.
async function profile(model, windows) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tovik-peer-profile-'));
  try {
    const s = await session(model, cores(), {enableProfiling: true, profileFilePrefix: path.join(folder, 'run')});
    for (const mel of windows.mels) await s.run(feeds(windows, mel));
    s.endProfiling();
    const file = fs.readdirSync(folder).find((name) => name.endsWith('.json'));
    const events = JSON.parse(fs.readFileSync(path.join(folder, file), 'utf8'));
    const runs = events.filter((e) => e.cat === 'Session' && e.name === 'model_run');
    const last = runs[runs.length - 1];
    const byOp = new Map();
    for (const e of events) {
      if (e.cat !== 'Node' || !e.name.endsWith('_kernel_time') || e.ts < last.ts || e.ts > last.ts + last.dur) continue;
      const op = e.args.op_name;
      const entry = byOp.get(op) || {op, ms: 0, calls: 0};
      entry.ms += e.dur / 1000;
      entry.calls += 1;
      byOp.set(op, entry);
    }
    const rows = [...byOp.values()].sort((a, b) => b.ms - a.ms);
    const total = rows.reduce((sum, r) => sum + r.ms, 0);
    console.log(`one window: ${(last.dur / 1e6).toFixed(3)} s on ${cores()} threads; operators ${(total / 1000).toFixed(3)} s`);
    for (const r of rows) {
      console.log(`${r.op.padEnd(24)} ${r.ms.toFixed(1).padStart(9)} ms ${(100 * r.ms / total).toFixed(1).padStart(5)} % ${String(r.calls).padStart(5)} calls`);
    }
  } finally {
    fs.rmSync(folder, {recursive: true, force: true});
  }
}

async function main() {
  const args = process.argv.slice(2);
  if (args[0] === '--profile') {
    const [, model, mels, frames, encFrames] = args;
    await profile(model, makeWindows(3, Number(mels), Number(frames), Number(encFrames)));
    return;
  }
  if (args[0] === '--compare') {
    const [, reference, other, count, mels, frames, encFrames] = args;
    const windows = makeWindows(Number(count), Number(mels), Number(frames), Number(encFrames));
    console.log(JSON.stringify(await compare(reference, other, windows)));
    return;
  }
  const [model, count, mels, frames, encFrames] = args;
  const windows = makeWindows(Number(count), Number(mels), Number(frames), Number(encFrames));
  console.log(JSON.stringify(await measure(model, windows)));
}

main().catch((error) => { console.error(error.message || String(error)); process.exit(1); });
