// The SRL run-length codec of the board's pictures, byte for byte the server's and the plug-in's
// (common/srl.h). Pixels are in picture order: top row first, each row left to right.
//
// A stream alternates a literal segment (count byte L, then L pixel bytes) with a repeat
// segment (one count byte R: R more copies of the last byte of the most recent literal segment
// that held any). It starts with a literal segment and may end after any whole segment.

import { SRL_MARGIN } from './wire.js';

const MAX_COUNT = 255;

let scratch = new Uint8Array(0);

// The stream of a width x height picture, or null when the encoder gives up: when the count
// byte of a new literal segment would stand at index width * height - SRL_MARGIN or beyond, or
// (for pictures under 259 pixels) when the stream would not fit in width * height bytes.
export function encodeSrl(pixels, width, height) {
  const size = width * height;
  if (!(width > 0 && height > 0) || size > 0x7fffffff || size < 2) {
    return null; // a 1-pixel stream takes 2 bytes: it does not fit either
  }
  if (scratch.length < size) {
    scratch = new Uint8Array(size);
  }
  const out = scratch;
  const limit = size - SRL_MARGIN;
  let pos = 0; // the open segment's count byte
  let n = 1; // its count so far
  let literal = true;
  let prev = pixels[0];
  out[1] = prev;
  for (let i = 1; i < size; i++) {
    const c = pixels[i];
    if (literal) {
      if (c === prev) {
        // The literal segment ends with prev, which becomes the remembered value.
        out[pos] = n;
        pos += n + 1;
        literal = false;
        n = 1;
      } else {
        const at = pos + n + 1;
        if (at >= size) return null;
        out[at] = c;
        if (++n === MAX_COUNT) {
          out[pos] = MAX_COUNT;
          pos += MAX_COUNT + 1;
          literal = false;
          n = 0;
        }
      }
    } else if (c === prev) {
      if (++n === MAX_COUNT) {
        // A full repeat count; the run goes on after an empty literal segment.
        if (pos >= size) return null;
        out[pos] = MAX_COUNT;
        pos += 1;
        literal = true;
        n = 0;
        if (pos >= limit) return null;
      }
    } else {
      if (pos + 2 >= size) return null;
      out[pos] = n;
      pos += 1;
      out[pos + 1] = c;
      literal = true;
      n = 1;
      if (pos >= limit) return null;
    }
    prev = c;
  }
  let length = pos; // n === 0: the last segment is already closed
  if (n !== 0) {
    if (pos >= size) return null;
    out[pos] = n;
    length = literal ? pos + n + 1 : pos + 1;
  }
  return out.slice(0, length);
}

// Decodes `stream` into `pixels`, a width x height picture. Returns true (overflow) when the
// stream holds more pixels than the picture; decoding then stops, and the pixels written so
// far stay. Pixels the stream does not reach keep their values. The remembered value starts at
// 0, so a stream that opens with an empty literal segment repeats 0.
export function decodeSrl(stream, pixels, width, height) {
  const capacity = width * height;
  const length = stream.length;
  let i = 0;
  let at = 0;
  let remembered = 0;
  while (at < length) {
    const literal = stream[at++];
    if (literal !== 0) {
      const available = Math.min(literal, length - at);
      const taken = Math.min(available, capacity - i);
      for (let k = 0; k < taken; k++) {
        pixels[i + k] = stream[at + k];
      }
      i += taken;
      if (taken < available) return true;
      if (available < literal) return false; // the stream ends inside this segment
      at += literal;
      remembered = stream[at - 1];
    }
    if (at >= length) return false;
    const repeat = stream[at++];
    if (repeat > capacity - i) {
      pixels.fill(remembered, i, capacity);
      return true;
    }
    if (repeat > 16) {
      pixels.fill(remembered, i, i + repeat);
    } else {
      for (let k = 0; k < repeat; k++) pixels[i + k] = remembered;
    }
    i += repeat;
  }
  return false;
}
