// The SRL codec: the format's worked examples, decoder edge cases, random round trips, and
// byte-for-byte agreement with the C++ codec (through srl_tool, when CTest names it).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { encodeSrl, decodeSrl } from '../core/srl.js';

const W = 500;
const H = 250;

function picture(prefix, rest, size = W * H) {
  const pixels = new Uint8Array(size).fill(rest);
  pixels.set(prefix);
  return pixels;
}

function pairs(count) {
  return Array(count).fill([0xff, 0x00]).flat();
}

function range(from, to) {
  return Array.from({ length: to - from + 1 }, (_, i) => from + i);
}

test('the worked examples encode to their streams', () => {
  const cases = [
    ['three 7s, then 9s', picture([7, 7, 7], 9), [1, 7, 2, 1, 9, ...pairs(490), 0x2e]],
    ['257 5s, then 6s', picture(Array(257).fill(5), 6), [1, 5, 0xff, 0, 1, 1, 6, ...pairs(489), 0x2f]],
    ['one colour', picture([], 0x63), [1, 0x63, ...pairs(490), 0x31]],
  ];
  for (const [name, pixels, stream] of cases) {
    const encoded = encodeSrl(pixels, W, H);
    assert.equal(encoded.length, stream.length, name);
    assert.deepEqual([...encoded], stream, name);
  }
  // 0, 1, ... 255, then 44: a full literal segment, an empty repeat, then "02 FF 2C".
  const encoded = encodeSrl(picture(range(0, 255), 44), W, H);
  assert.equal(encoded.length, 1239);
  assert.deepEqual([...encoded.subarray(0, 256)], [0xff, ...range(0, 254)]);
  assert.deepEqual([...encoded.subarray(256, 260)], [0x00, 0x02, 0xff, 0x2c]);
});

test('the encoder gives up where the stream would not fit', () => {
  const alternating = Uint8Array.from({ length: W * H }, (_, i) => i & 1);
  assert.equal(encodeSrl(alternating, W, H), null);
  // Small pictures: a stream as long as the picture is refused too.
  assert.equal(encodeSrl(Uint8Array.of(5, 6), 2, 1), null);
  assert.equal(encodeSrl(Uint8Array.of(5), 1, 1), null);
  assert.equal(encodeSrl(new Uint8Array(0), 0, 0), null);
  assert.deepEqual([...encodeSrl(new Uint8Array(16).fill(3), 4, 4)], [1, 3, 15]);
});

test('decoding: worked example, overflow, truncation and the empty stream', () => {
  const four = new Uint8Array(4);
  assert.equal(decodeSrl(Uint8Array.of(1, 7, 2, 1, 9), four, 4, 1), false);
  assert.deepEqual([...four], [7, 7, 7, 9]);

  // One pixel too many, in a repeat and in a literal segment: all that fits is written.
  const cases = [
    [Uint8Array.of(1, 7, 4), [7, 7, 7, 7]],
    [Uint8Array.of(1, 7, 2, 2, 8, 9), [7, 7, 7, 8]],
  ];
  for (const [stream, pixels] of cases) {
    const target = new Uint8Array(4);
    assert.equal(decodeSrl(stream, target, 4, 1), true, `${stream}`);
    assert.deepEqual([...target], pixels, `${stream}`);
  }
  // Zero counts after a full picture are no overflow.
  assert.equal(decodeSrl(Uint8Array.of(1, 7, 3, 0, 0), new Uint8Array(4), 4, 1), false);

  const untouched = Uint8Array.of(1, 2, 3, 4);
  assert.equal(decodeSrl(new Uint8Array(0), untouched, 4, 1), false);
  assert.deepEqual([...untouched], [1, 2, 3, 4]);
  // A stream that ends inside a literal segment: its bytes so far count, the rest stays.
  assert.equal(decodeSrl(Uint8Array.of(3, 9, 8), untouched, 4, 1), false);
  assert.deepEqual([...untouched], [9, 8, 3, 4]);
  // An empty first literal segment remembers 0.
  assert.equal(decodeSrl(Uint8Array.of(0, 2, 1, 5), untouched, 4, 1), false);
  assert.deepEqual([...untouched], [0, 0, 5, 4]);
});

// A picture of runs: lengths and values drawn so that runs, single pixels and long stretches of
// one colour (across row ends) all occur.
function randomPicture(random, width, height) {
  const pixels = new Uint8Array(width * height);
  let i = 0;
  while (i < pixels.length) {
    const kind = random() * 10;
    const length = kind < 4 ? 1 : kind < 8 ? 1 + Math.floor(random() * 20) : Math.floor(random() * 700);
    pixels.fill(Math.floor(random() * 4) * 60 + (kind < 2 ? Math.floor(random() * 3) : 0), i, i + length);
    i += length;
  }
  return pixels;
}

function seeded(seed) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

const shapes = [[500, 250], [1, 300], [300, 1], [17, 19], [259, 1], [16, 16], [3, 2]];

test('random pictures decode back to themselves', () => {
  const random = seeded(7);
  let encoded = 0;
  for (let round = 0; round < 60; round++) {
    const [width, height] = shapes[round % shapes.length];
    const pixels = randomPicture(random, width, height);
    const stream = encodeSrl(pixels, width, height);
    if (stream === null) {
      assert.ok(width * height < 5000, `a ${width} x ${height} picture of runs has no stream`);
      continue;
    }
    encoded++;
    assert.ok(stream.length < width * height);
    const back = new Uint8Array(width * height).fill(0xee);
    assert.equal(decodeSrl(stream, back, width, height), false);
    assert.deepEqual(back, pixels, `round ${round}`);
  }
  assert.ok(encoded >= 20, `only ${encoded} pictures encoded`);
});

const tool = process.env.BOARD_SRL_TOOL;

function runTool(command, width, height, body) {
  const header = new Uint8Array(new Int32Array([width, height]).buffer);
  const input = new Uint8Array(8 + body.length);
  input.set(header);
  input.set(body, 8);
  const result = spawnSync(tool, [command], { input, maxBuffer: 1 << 24 });
  assert.equal(result.status, 0, result.stderr?.toString());
  return new Uint8Array(result.stdout);
}

test('streams are byte for byte those of the C++ codec', { skip: !tool && 'BOARD_SRL_TOOL not set' }, () => {
  const random = seeded(11);
  const pictures = [
    [picture(range(0, 255), 44), W, H],
    [Uint8Array.from({ length: W * H }, (_, i) => i & 1), W, H],
    [Uint8Array.of(5, 6, 6), 3, 1],
  ];
  for (let round = 0; round < 14; round++) {
    const [width, height] = shapes[round % shapes.length];
    pictures.push([randomPicture(random, width, height), width, height]);
  }
  for (const [pixels, width, height] of pictures) {
    const expected = runTool('encode', width, height, pixels);
    const stream = encodeSrl(pixels, width, height) ?? new Uint8Array(0);
    assert.deepEqual(stream, expected, `${width} x ${height}`);
  }
  // Arbitrary byte strings decode alike, overflow included.
  for (let round = 0; round < 20; round++) {
    const stream = Uint8Array.from({ length: 1 + Math.floor(random() * 400) }, () => Math.floor(random() * 256));
    const decoded = runTool('decode', 40, 10, stream);
    const pixels = new Uint8Array(400);
    const overflow = decodeSrl(stream, pixels, 40, 10);
    assert.deepEqual(pixels, decoded.subarray(0, 400), `round ${round}`);
    assert.equal(overflow, decoded[400] === 1, `round ${round}`);
  }
});
