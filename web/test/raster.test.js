// The rasterizer on small pictures drawn by hand: '.' is index 0, digits are colours.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { drawCommand } from '../core/raster.js';
import * as wire from '../core/wire.js';

function target(width, height) {
  return { pixels: new Uint8Array(width * height), width, height };
}

function art(t) {
  const rows = [];
  for (let y = 0; y < t.height; y++) {
    let row = '';
    for (let x = 0; x < t.width; x++) {
      const v = t.pixels[y * t.width + x];
      row += v === 0 ? '.' : String(v);
    }
    rows.push(row);
  }
  return rows;
}

const pen = (width, fore = 1, back = 2) => ({ width, fore, back });

// Draws the commands [code, pen, points] on a fresh width x height picture.
function draw(width, height, commands) {
  const t = target(width, height);
  for (const [code, p, points] of commands) drawCommand(t, code, p, points);
  return art(t);
}

test('points stamp the square pen', () => {
  const cases = [
    ['width 1', pen(1), [3, 1], ['......', '...1..', '......', '......']],
    ['width 0 counts as 1', pen(0), [3, 1], ['......', '...1..', '......', '......']],
    ['width 2 grows right and down', pen(2), [3, 1], ['......', '...11.', '...11.', '......']],
    ['width 3 is centred', pen(3), [3, 1], ['..111.', '..111.', '..111.', '......']],
    ['width 4', pen(4), [3, 1], ['..1111', '..1111', '..1111', '..1111']],
    ['clipped at the corner', pen(3), [0, 0], ['11....', '11....', '......', '......']],
  ];
  for (const [name, p, point, expected] of cases) {
    assert.deepEqual(draw(6, 4, [[wire.SET_POINT, p, [point]]]), expected, name);
  }
  // The eraser forms take the background colour; SET_PEN starts a stroke with a dot.
  assert.deepEqual(draw(3, 1, [[wire.SET_POINT_R, pen(1, 7, 4), [[0, 0]]], [wire.SET_PEN, pen(1, 7, 4), [[2, 0]]]]), ['4.7']);
});

test('lines take one pixel per step, rounded half up, the same in both directions', () => {
  const shallow = ['11......', '..11....', '....11..', '......11'];
  assert.deepEqual(draw(8, 4, [[wire.SET_LINE, pen(1), [[0, 0], [7, 3]]]]), shallow);
  assert.deepEqual(draw(8, 4, [[wire.SET_LINE, pen(1), [[7, 3], [0, 0]]]]), shallow);
  assert.deepEqual(draw(4, 6, [[wire.SET_PENIN, pen(1), [[3, 5], [0, 0]]]]), [
    '1...', '.1..', '.1..', '..1.', '..1.', '...1']);
  // A single point, a thick horizontal and a thick steep stroke.
  assert.deepEqual(draw(3, 3, [[wire.SET_LINE, pen(1), [[1, 1], [1, 1]]]]), ['...', '.1.', '...']);
  assert.deepEqual(draw(9, 5, [[wire.SET_LINE, pen(3), [[2, 2], [6, 2]]]]), [
    '.........', '.1111111.', '.1111111.', '.1111111.', '.........']);
  assert.deepEqual(draw(7, 6, [[wire.SET_LINE_R, pen(2, 1, 3), [[1, 0], [3, 4]]]]), [
    '.33....', '.333...', '..33...', '..333..', '...33..', '...33..']);
});

test('lines are clipped to the picture without moving their pixels', () => {
  assert.deepEqual(draw(6, 3, [[wire.SET_LINE, pen(1), [[-100, 1], [100, 1]]]]), ['......', '111111', '......']);
  assert.deepEqual(draw(5, 5, [[wire.SET_LINE, pen(1), [[-32767, -32767], [32767, 32767]]]]), [
    '1....', '.1...', '..1..', '...1.', '....1']);
  // (-4, 0)-(11, 3): y = floor((6 (x + 4) + 15) / 30), 1 for x = -1 .. 3 and 2 for x = 4 .. 8.
  assert.deepEqual(draw(6, 4, [[wire.SET_LINE, pen(1), [[-4, 0], [11, 3]]]]), [
    '......', '1111..', '....11', '......']);
  const t = target(6, 4);
  assert.equal(drawCommand(t, wire.SET_LINE, pen(3), [[-10, -10], [-3, -2]]), null);
  assert.ok(t.pixels.every((v) => v === 0));
});

test('rectangles: outline with the pen, filled with the inside', () => {
  assert.deepEqual(draw(7, 5, [[wire.SET_RECT_N, pen(1), [[5, 3], [1, 1]]]]), [
    '.......', '.11111.', '.1...1.', '.11111.', '.......']);
  assert.deepEqual(draw(7, 5, [[wire.SET_RECT_T, pen(1), [[1, 1], [5, 3]]]]), [
    '.......', '.11111.', '.11111.', '.11111.', '.......']);
  assert.deepEqual(draw(9, 7, [[wire.SET_RECT_N, pen(3), [[1, 1], [6, 5]]]]), [
    '11111111.', '11111111.', '11111111.', '111..111.', '11111111.', '11111111.', '11111111.']);
  assert.deepEqual(draw(8, 7, [[wire.SET_RECT_T_R, pen(3, 1, 4), [[2, 1], [5, 5]]]]), [
    '.444444.', '.444444.', '.444444.', '.444444.', '.444444.', '.444444.', '.444444.']);
});

test('ovals fill the rectangle of their two points', () => {
  assert.deepEqual(draw(9, 6, [[wire.SET_OVAL_T, pen(1), [[1, 0], [7, 4]]]]), [
    '..11111..', '.1111111.', '.1111111.', '.1111111.', '..11111..', '.........']);
  assert.deepEqual(draw(9, 6, [[wire.SET_OVAL_N, pen(1), [[7, 4], [1, 0]]]]), [
    '..11111..', '.1.....1.', '.1.....1.', '.1.....1.', '..11111..', '.........']);
  // Narrower than the height: every row keeps its middle two pixels.
  assert.deepEqual(draw(4, 5, [[wire.SET_OVAL_N, pen(1), [[1, 0], [2, 4]]]]), [
    '.11.', '.11.', '.11.', '.11.', '.11.']);
  // One row, and one pixel.
  assert.deepEqual(draw(5, 1, [[wire.SET_OVAL_N, pen(1), [[0, 0], [4, 0]]]]), ['11111']);
  assert.deepEqual(draw(3, 3, [[wire.SET_OVAL_T_R, pen(5, 1, 6), [[1, 1], [1, 1]]]]), ['666', '666', '666']);
});

test('a large oval is symmetric, reaches its rectangle and its outline bounds its fill', () => {
  const shapes = [[[10, 5], [60, 45]], [[3, 7], [70, 12]], [[20, 0], [31, 49]]];
  for (const [a, b] of shapes) {
    const filled = target(80, 50);
    const outline = target(80, 50);
    drawCommand(filled, wire.SET_OVAL_T, pen(1), [a, b]);
    drawCommand(outline, wire.SET_OVAL_N, pen(1), [a, b]);
    const at = (t, x, y) => t.pixels[y * 80 + x];
    for (let y = 0; y < 50; y++) {
      for (let x = 0; x < 80; x++) {
        const mx = a[0] + b[0] - x;
        const my = a[1] + b[1] - y;
        const inRect = x >= a[0] && x <= b[0] && y >= a[1] && y <= b[1];
        if (!inRect) {
          assert.equal(at(filled, x, y), 0, `${x},${y} outside the rectangle`);
          continue;
        }
        assert.equal(at(filled, x, y), at(filled, mx, y), `mirror x at ${x},${y}`);
        assert.equal(at(filled, x, y), at(filled, x, my), `mirror y at ${x},${y}`);
        if (at(outline, x, y)) assert.equal(at(filled, x, y), 1, `outline ${x},${y} outside the fill`);
      }
    }
    for (const [x, y] of [[(a[0] + b[0]) >> 1, a[1]], [(a[0] + b[0]) >> 1, b[1]], [a[0], (a[1] + b[1]) >> 1], [b[0], (a[1] + b[1]) >> 1]]) {
      assert.equal(at(outline, x, y), 1, `side pixel ${x},${y}`);
    }
  }
});

test('Bezier curves join their rounded points with lines', () => {
  // (0,0) (0,8) (8,8) (8,0): a polygon of 24 pixels gives 4 steps; at t = 1/4, 1/2, 3/4 the
  // curve is at (1.25, 4.5), (4, 6), (6.75, 4.5).
  const viaLines = draw(9, 9, [
    [wire.SET_LINE, pen(1), [[0, 0], [1, 5]]],
    [wire.SET_LINE, pen(1), [[1, 5], [4, 6]]],
    [wire.SET_LINE, pen(1), [[4, 6], [7, 5]]],
    [wire.SET_LINE, pen(1), [[7, 5], [8, 0]]],
  ]);
  assert.deepEqual(draw(9, 9, [[wire.SET_BEZIER, pen(1), [[0, 0], [0, 8], [8, 8], [8, 0]]]]), viaLines);
  assert.deepEqual(draw(10, 1, [[wire.SET_BEZIER, pen(1), [[0, 0], [3, 0], [6, 0], [9, 0]]]]), ['1111111111']);
  // Far outside control points are fine.
  const t = target(10, 10);
  assert.doesNotThrow(() => drawCommand(t, wire.SET_BEZIER, pen(3), [[-32767, 5], [32767, -32767], [-32767, 32767], [32767, 5]]));
});

test('flood fill covers the 4-connected region under the point', () => {
  const walls = [
    [wire.SET_RECT_N, pen(1), [[0, 0], [6, 4]]],
    [wire.SET_LINE, pen(1, 3), [[1, 1], [3, 3]]],
  ];
  // The diagonal wall keeps the fill out of the lower left, which touches it only at corners.
  assert.deepEqual(draw(8, 6, [...walls, [wire.SET_PENKI, pen(1, 5), [[4, 1]]]]), [
    '1111111.', '1355551.', '1.35551.', '1..3551.', '1111111.', '........']);
  assert.deepEqual(draw(8, 6, [...walls, [wire.SET_PENKI_R, pen(1, 1, 6), [[7, 5]]]]), [
    '11111116', '13....16', '1.3...16', '1..3..16', '11111116', '66666666']);
  const t = target(4, 4);
  assert.equal(drawCommand(t, wire.SET_PENKI, pen(1, 0), [[1, 1]]), null, 'same colour');
  assert.equal(drawCommand(t, wire.SET_PENKI, pen(1, 9), [[4, 0]]), null, 'outside');
  assert.deepEqual(drawCommand(t, wire.SET_PENKI, pen(1, 9), [[3, 3]]), { x: 0, y: 0, w: 4, h: 4 });
  assert.ok(t.pixels.every((v) => v === 9));
});

test('ALL_CLEAR empties the picture; attribute codes draw nothing', () => {
  const t = target(5, 3);
  t.pixels.fill(8);
  assert.equal(drawCommand(t, wire.CNG_WIDTH, pen(1), 3), null);
  assert.deepEqual(drawCommand(t, wire.ALL_CLEAR, pen(1), null), { x: 0, y: 0, w: 5, h: 3 });
  assert.ok(t.pixels.every((v) => v === 0));
});

test('the dirty rectangle holds every changed pixel', () => {
  let seed = 3;
  const random = (n) => {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    return (seed >>> 8) % n;
  };
  const codes = [...wire.COMMANDS.keys()].filter((c) => c <= wire.SET_BEZIER);
  for (let round = 0; round < 300; round++) {
    const t = target(60, 40);
    for (let i = 0; i < t.pixels.length; i++) t.pixels[i] = (i >> 7) & 1; // two flat bands
    const before = t.pixels.slice();
    const code = codes[round % codes.length];
    const points = Array.from({ length: wire.COMMANDS.get(code).points }, () => [random(90) - 15, random(70) - 15]);
    const dirty = drawCommand(t, code, pen(1 + random(6), 5, 7), points);
    for (let i = 0; i < t.pixels.length; i++) {
      if (t.pixels[i] === before[i]) continue;
      const x = i % 60;
      const y = Math.floor(i / 60);
      assert.ok(dirty && x >= dirty.x && x < dirty.x + dirty.w && y >= dirty.y && y < dirty.y + dirty.h,
        `code ${code} ${JSON.stringify(points)} changed ${x},${y} outside ${JSON.stringify(dirty)}`);
    }
    if (dirty) {
      assert.ok(dirty.x >= 0 && dirty.y >= 0 && dirty.x + dirty.w <= 60 && dirty.y + dirty.h <= 40);
    }
  }
});
