// The board's rasterizer: what each drawing command does to a picture of palette indices.
// Integer arithmetic only (every value below stays an exact integer in a double), so every
// client holds the same pixels after the same commands. Anything outside the target is clipped.
//
// The pen of width w (0 counts as 1) is a w x w square of pixels; for a point (x, y) it covers
// columns x + lo .. x + hi and rows y + lo .. y + hi, with lo = -floor((w - 1) / 2) and
// hi = lo + w - 1. A stroke is the union of the pen squares at the pixels of its thin line.

import {
  SET_POINT, SET_PEN, SET_PENIN, SET_PENKI, SET_LINE, SET_RECT_N, SET_RECT_T, SET_OVAL_N,
  SET_OVAL_T, SET_BEZIER, ALL_CLEAR, SET_OVAL_T_R,
} from './wire.js';

// The dirty area of one command, inclusive bounds; empty while x0 > x1.
class Area {
  constructor() {
    this.x0 = Infinity;
    this.y0 = Infinity;
    this.x1 = -Infinity;
    this.y1 = -Infinity;
  }

  add(x0, y0, x1, y1) {
    if (x0 < this.x0) this.x0 = x0;
    if (y0 < this.y0) this.y0 = y0;
    if (x1 > this.x1) this.x1 = x1;
    if (y1 > this.y1) this.y1 = y1;
  }

  rect() {
    return this.x0 > this.x1 ? null : { x: this.x0, y: this.y0, w: this.x1 - this.x0 + 1, h: this.y1 - this.y0 + 1 };
  }
}

// floor(n / d) for integers with d > 0 and |n| < 2^53, exact.
function floorDiv(n, d) {
  let q = Math.floor(n / d);
  if (q * d > n) q--;
  else if ((q + 1) * d <= n) q++;
  return q;
}

// Fills columns x0..x1 of rows y0..y1 (inclusive), clipped.
function fillRect(t, x0, y0, x1, y1, colour, area) {
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 >= t.width) x1 = t.width - 1;
  if (y1 >= t.height) y1 = t.height - 1;
  if (x0 > x1 || y0 > y1) return;
  const { pixels, width } = t;
  const span = x1 - x0 + 1;
  for (let y = y0; y <= y1; y++) {
    const row = y * width;
    if (span > 24) {
      pixels.fill(colour, row + x0, row + x1 + 1);
    } else {
      for (let i = row + x0, end = row + x1; i <= end; i++) pixels[i] = colour;
    }
  }
  area.add(x0, y0, x1, y1);
}

// A straight stroke from (ax, ay) to (bx, by). The thin line takes one pixel per step along its
// major axis, the minor coordinate rounded half up from the end with the smaller major
// coordinate, so a line and its reverse are the same pixels. Along the major axis, each
// column (or row) of the stroke is one span: the pen squares over it come from a window of
// consecutive steps, whose minor coordinates are monotone.
function stroke(t, ax, ay, bx, by, lo, hi, colour, area) {
  const xMajor = Math.abs(bx - ax) >= Math.abs(by - ay);
  if (xMajor ? ax > bx : ay > by) {
    [ax, bx] = [bx, ax];
    [ay, by] = [by, ay];
  }
  const { pixels, width, height } = t;
  if (xMajor) {
    const dx = bx - ax;
    const dy = by - ay;
    if (dx === 0) {
      fillRect(t, ax + lo, ay + lo, ax + hi, ay + hi, colour, area);
      return;
    }
    const yAt = (x) => ay + floorDiv(2 * (x - ax) * dy + dx, 2 * dx);
    const first = Math.max(ax + lo, 0);
    const last = Math.min(bx + hi, width - 1);
    let top = Infinity;
    let bottom = -Infinity;
    for (let X = first; X <= last; X++) {
      const ya = yAt(Math.max(ax, X - hi));
      const yb = yAt(Math.min(bx, X - lo));
      let y0 = (ya < yb ? ya : yb) + lo;
      let y1 = (ya < yb ? yb : ya) + hi;
      if (y0 < 0) y0 = 0;
      if (y1 >= height) y1 = height - 1;
      if (y0 > y1) continue;
      for (let i = y0 * width + X, end = y1 * width + X; i <= end; i += width) pixels[i] = colour;
      if (y0 < top) top = y0;
      if (y1 > bottom) bottom = y1;
    }
    if (top <= bottom) area.add(first, top, last, bottom);
    return;
  }
  const dx = bx - ax;
  const dy = by - ay; // > 0
  const xAt = (y) => ax + floorDiv(2 * (y - ay) * dx + dy, 2 * dy);
  const first = Math.max(ay + lo, 0);
  const last = Math.min(by + hi, height - 1);
  let left = Infinity;
  let right = -Infinity;
  for (let Y = first; Y <= last; Y++) {
    const xa = xAt(Math.max(ay, Y - hi));
    const xb = xAt(Math.min(by, Y - lo));
    let x0 = (xa < xb ? xa : xb) + lo;
    let x1 = (xa < xb ? xb : xa) + hi;
    if (x0 < 0) x0 = 0;
    if (x1 >= width) x1 = width - 1;
    if (x0 > x1) continue;
    for (let i = Y * width + x0, end = Y * width + x1; i <= end; i++) pixels[i] = colour;
    if (x0 < left) left = x0;
    if (x1 > right) right = x1;
  }
  if (left <= right) area.add(left, first, right, last);
}

// Whether dx^2 B^2 + dy^2 A^2 <= A^2 B^2, exactly (BigInt where the products pass 2^53).
function insideEllipse(dx, dy, A, B) {
  if (A * B <= 0x3ffffff) {
    return dx * dx * B * B + dy * dy * A * A <= A * A * B * B;
  }
  const a = BigInt(A);
  const b = BigInt(B);
  const x = BigInt(dx);
  const y = BigInt(dy);
  return x * x * b * b + y * y * a * a <= a * a * b * b;
}

// Calls row(y, left, right) for each row of the filled ellipse inside the rectangle of
// (x0, y0)-(x1, y1), only for rows first..last. A pixel belongs when its centre lies in the
// ellipse that touches the rectangle's outer pixel edges; in doubled coordinates, with
// A = x1 - x0 + 1 and B = y1 - y0 + 1, (2x - x0 - x1, 2y - y0 - y1) = (dx, dy) belongs when
// dx^2 B^2 + dy^2 A^2 <= A^2 B^2. Each row keeps at least its middle pixel (two when the
// width is even), so the shape reaches every side of the rectangle.
function ellipseRows(x0, y0, x1, y1, first, last, row) {
  const A = x1 - x0 + 1;
  const B = y1 - y0 + 1;
  const cx = x0 + x1;
  const cy = y0 + y1;
  const parity = (A - 1) & 1; // dx has the parity of x1 - x0
  if (first < y0) first = y0;
  if (last > y1) last = y1;
  for (let y = first; y <= last; y++) {
    const dy = 2 * y - cy;
    let dx = Math.floor((A * Math.sqrt(B * B - dy * dy)) / B);
    if (dx > A - 1) dx = A - 1;
    if (((dx - parity) & 1) !== 0) dx--;
    while (dx >= 0 && !insideEllipse(dx, dy, A, B)) dx -= 2;
    while (dx + 2 <= A - 1 && insideEllipse(dx + 2, dy, A, B)) dx += 2;
    if (dx < 0) dx = parity;
    row(y, (cx - dx) / 2, (cx + dx) / 2);
  }
}

// The outline of the ellipse: the pixels of the filled shape with a 4-neighbour outside it,
// each stamped with the pen. Row by row that is the row's span minus the part that lies inside
// the spans of both neighbouring rows, at most two segments.
function ellipseOutline(t, x0, y0, x1, y1, lo, hi, colour, area) {
  const first = Math.max(y0, -hi - 1);
  const last = Math.min(y1, t.height - lo);
  const lefts = [];
  const rights = [];
  ellipseRows(x0, y0, x1, y1, first - 1, last + 1, (y, left, right) => {
    lefts[y - first + 1] = left;
    rights[y - first + 1] = right;
  });
  for (let y = first; y <= last; y++) {
    const k = y - first + 1;
    const left = lefts[k];
    const right = rights[k];
    if (left === undefined) continue;
    let inner0 = left + 1;
    let inner1 = right - 1;
    for (const j of [k - 1, k + 1]) {
      if (lefts[j] === undefined) {
        inner0 = Infinity; // the row above or below lies outside: the whole row is outline
      } else {
        if (lefts[j] > inner0) inner0 = lefts[j];
        if (rights[j] < inner1) inner1 = rights[j];
      }
    }
    if (inner0 > inner1) {
      fillRect(t, left + lo, y + lo, right + hi, y + hi, colour, area);
    } else {
      fillRect(t, left + lo, y + lo, inner0 - 1 + hi, y + hi, colour, area);
      fillRect(t, inner1 + 1 + lo, y + lo, right + hi, y + hi, colour, area);
    }
  }
}

// Points of the cubic Bezier curve from p0 to p3 (p1, p2 its control points) at t = i / n,
// rounded half up; n follows the control polygon's length, one step per 6 pixels, 1 to 256.
function bezierPoints([p0, p1, p2, p3]) {
  let length = 0;
  for (const [a, b] of [[p0, p1], [p1, p2], [p2, p3]]) {
    length += Math.max(Math.abs(b[0] - a[0]), Math.abs(b[1] - a[1]));
  }
  const n = Math.min(256, Math.max(1, Math.floor((length + 5) / 6)));
  const cube = n * n * n;
  const points = [];
  for (let i = 0; i <= n; i++) {
    const j = n - i;
    const w0 = j * j * j;
    const w1 = 3 * j * j * i;
    const w2 = 3 * j * i * i;
    const w3 = i * i * i;
    const at = (c) => floorDiv(2 * (w0 * p0[c] + w1 * p1[c] + w2 * p2[c] + w3 * p3[c]) + cube, 2 * cube);
    points.push([at(0), at(1)]);
  }
  return points;
}

// 4-connected flood fill of the region of (x, y)'s colour, scanline by scanline.
function floodFill(t, x, y, colour, area) {
  const { pixels, width, height } = t;
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  const old = pixels[y * width + x];
  if (old === colour) return;
  const stack = [x, y];
  while (stack.length > 0) {
    const sy = stack.pop();
    const sx = stack.pop();
    const row = sy * width;
    if (pixels[row + sx] !== old) continue;
    let left = sx;
    let right = sx;
    while (left > 0 && pixels[row + left - 1] === old) left--;
    while (right < width - 1 && pixels[row + right + 1] === old) right++;
    pixels.fill(colour, row + left, row + right + 1);
    area.add(left, sy, right, sy);
    for (const ny of [sy - 1, sy + 1]) {
      if (ny < 0 || ny >= height) continue;
      const next = ny * width;
      let inRun = false;
      for (let nx = left; nx <= right; nx++) {
        const match = pixels[next + nx] === old;
        if (match && !inRun) stack.push(nx, ny);
        inRun = match;
      }
    }
  }
}

// Draws one command on `target` ({pixels, width, height}) with `pen` ({width, fore, back}) and
// the command's points (arrays [x, y]). `code` is the bare command code; the `_R` forms draw
// with pen.back. Returns the changed rectangle {x, y, w, h}, or null when nothing was drawn.
export function drawCommand(target, code, pen, points) {
  const area = new Area();
  if (code === ALL_CLEAR) {
    target.pixels.fill(0);
    area.add(0, 0, target.width - 1, target.height - 1);
    return area.rect();
  }
  if (code < 0 || code > SET_BEZIER) return null;
  const colour = code <= SET_OVAL_T_R && (code & 1) === 1 ? pen.back : pen.fore;
  const w = pen.width > 0 ? pen.width : 1;
  const lo = -((w - 1) >> 1);
  const hi = lo + w - 1;
  const base = code === SET_BEZIER ? code : code & ~1;
  switch (base) {
    case SET_POINT:
    case SET_PEN: {
      const [[x, y]] = points;
      fillRect(target, x + lo, y + lo, x + hi, y + hi, colour, area);
      break;
    }
    case SET_PENIN:
    case SET_LINE: {
      const [[ax, ay], [bx, by]] = points;
      stroke(target, ax, ay, bx, by, lo, hi, colour, area);
      break;
    }
    case SET_PENKI: {
      const [[x, y]] = points;
      floodFill(target, x, y, colour, area);
      break;
    }
    case SET_RECT_N:
    case SET_RECT_T: {
      const [[ax, ay], [bx, by]] = points;
      const x0 = Math.min(ax, bx);
      const x1 = Math.max(ax, bx);
      const y0 = Math.min(ay, by);
      const y1 = Math.max(ay, by);
      if (base === SET_RECT_T) {
        fillRect(target, x0 + lo, y0 + lo, x1 + hi, y1 + hi, colour, area);
        break;
      }
      fillRect(target, x0 + lo, y0 + lo, x1 + hi, y0 + hi, colour, area);
      fillRect(target, x0 + lo, y1 + lo, x1 + hi, y1 + hi, colour, area);
      fillRect(target, x0 + lo, y0 + lo, x0 + hi, y1 + hi, colour, area);
      fillRect(target, x1 + lo, y0 + lo, x1 + hi, y1 + hi, colour, area);
      break;
    }
    case SET_OVAL_N:
    case SET_OVAL_T: {
      const [[ax, ay], [bx, by]] = points;
      const x0 = Math.min(ax, bx);
      const x1 = Math.max(ax, bx);
      const y0 = Math.min(ay, by);
      const y1 = Math.max(ay, by);
      if (base === SET_OVAL_T) {
        ellipseRows(x0, y0, x1, y1, 0, target.height - 1, (y, left, right) => {
          fillRect(target, left, y, right, y, colour, area);
        });
      }
      ellipseOutline(target, x0, y0, x1, y1, lo, hi, colour, area);
      break;
    }
    case SET_BEZIER: {
      const curve = bezierPoints(points);
      for (let i = 1; i < curve.length; i++) {
        stroke(target, curve[i - 1][0], curve[i - 1][1], curve[i][0], curve[i][1], lo, hi, colour, area);
      }
      break;
    }
    default:
      return null;
  }
  return area.rect();
}
