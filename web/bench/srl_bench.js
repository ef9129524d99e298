// SRL encoding of a 500 x 250 drawing: the client's encoder beside the C++ encoder of the server
// and plug-in (common/srl.cpp, through build/srl_tool) on the same picture, in the same run.
//   node web/bench/srl_bench.js [path to srl_tool, default build/srl_tool]
import { spawnSync } from 'node:child_process';
import { resolve } from 'node:path';
import * as wire from '../core/wire.js';
import { drawCommand } from '../core/raster.js';
import { encodeSrl } from '../core/srl.js';
import { summarize, format, machine } from './stats.js';

const tool = resolve(process.argv[2] ?? 'build/srl_tool');
const RUNS = 300;

// A drawing as people make them: filled and outlined shapes, strokes of several widths,
// a fill and a curve, on white.
function drawing() {
  const board = { pixels: new Uint8Array(wire.FRAME_SIZE), width: 500, height: 250 };
  let seed = 1;
  const random = (n) => {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    return (seed >>> 8) % n;
  };
  const pen = () => ({ width: 1 + random(6), fore: 1 + random(255), back: 0 });
  const point = () => [random(500), random(250)];
  for (let i = 0; i < 6; i++) drawCommand(board, wire.SET_RECT_T, pen(), [point(), point()]);
  for (let i = 0; i < 8; i++) drawCommand(board, i & 1 ? wire.SET_OVAL_N : wire.SET_OVAL_T, pen(), [point(), point()]);
  for (let i = 0; i < 25; i++) drawCommand(board, wire.SET_LINE, pen(), [point(), point()]);
  for (let i = 0; i < 4; i++) drawCommand(board, wire.SET_BEZIER, pen(), [point(), point(), point(), point()]);
  drawCommand(board, wire.SET_PENKI, pen(), [[1, 1]]);
  return board.pixels;
}

const pixels = drawing();
const stream = encodeSrl(pixels, 500, 250);
for (let i = 0; i < 50; i++) encodeSrl(pixels, 500, 250); // warm-up
const samples = [];
for (let i = 0; i < RUNS; i++) {
  const start = process.hrtime.bigint();
  encodeSrl(pixels, 500, 250);
  samples.push(Number(process.hrtime.bigint() - start) / 1e3);
}
const js = summarize(samples);

const input = new Uint8Array(8 + pixels.length);
input.set(new Uint8Array(new Int32Array([500, 250]).buffer));
input.set(pixels, 8);
const result = spawnSync(tool, ['time', String(RUNS)], { input });
if (result.status !== 0) throw new Error(`${tool}: ${result.stderr}`);
const cpp = summarize(result.stdout.toString().trim().split('\n').map((ns) => Number(ns) / 1e3));
const check = spawnSync(tool, ['encode'], { input });
if (!Buffer.from(stream).equals(check.stdout)) throw new Error('the two encoders disagree');

console.log(`machine: ${machine()}`);
console.log(`picture: 500 x 250 drawing, stream ${stream.length} bytes`);
console.log(`client encoder (JS): ${format(js, 'us')}`);
console.log(`C++ encoder:         ${format(cpp, 'us')}`);
console.log(`ratio of medians (JS / C++): ${(js.median / cpp.median).toFixed(1)}`);
