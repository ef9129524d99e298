// The shared board as one client holds it: the 500 x 250 picture of palette indices, the pens
// of the four slots, who is present, and the area changed since the page last looked.

import {
  FRAME_WIDTH, FRAME_HEIGHT, FRAME_SIZE, MEMBER_SLOTS, DEFAULT_PEN, COMMANDS, KIND_ATTRIBUTE,
  CNG_WIDTH, CNG_FORECOLOR, IMAGE_MODE_RAW, IMAGE_MODE_SRL, LENGTH_FIELD,
} from './wire.js';
import { drawCommand } from './raster.js';
import { encodeSrl, decodeSrl } from './srl.js';

function defaultPens() {
  return Array.from({ length: MEMBER_SLOTS }, () => ({ ...DEFAULT_PEN }));
}

export class Board {
  constructor() {
    this.width = FRAME_WIDTH;
    this.height = FRAME_HEIGHT;
    this.pixels = new Uint8Array(FRAME_SIZE); // top row first
    this.pens = defaultPens(); // {width, fore, back} of each slot
    this.present = new Array(MEMBER_SLOTS).fill(false); // best knowledge, see protocol.js
    this.dirty = null;
  }

  // Applies one relayed command of `slot`: args are the points ([x, y] arrays) of a drawing
  // command or the value byte of an attribute command. Returns the changed rectangle or null.
  apply(slot, code, args) {
    const info = COMMANDS.get(code);
    if (info === undefined) return null;
    if (info.kind === KIND_ATTRIBUTE) {
      const pen = this.pens[slot];
      if (code === CNG_WIDTH) pen.width = args;
      else if (code === CNG_FORECOLOR) pen.fore = args;
      else pen.back = args;
      return null;
    }
    const rect = drawCommand(this, code, this.pens[slot], args);
    if (rect) this.markDirty(rect);
    return rect;
  }

  // Sets the pens from the 12 attribute bytes of a join: width, fore, back of slots 0 to 3.
  setPens(bytes) {
    for (let slot = 0; slot < MEMBER_SLOTS; slot++) {
      this.pens[slot] = { width: bytes[3 * slot], fore: bytes[3 * slot + 1], back: bytes[3 * slot + 2] };
    }
  }

  // Replaces the picture: RAW bytes (a short frame leaves the rest 0) or an SRL stream (pixels
  // it does not reach are 0). Any other mode carries no picture: the board is blank. Returns
  // false when an SRL stream held more pixels than the board (the excess is dropped).
  setPicture(mode, bytes) {
    this.pixels.fill(0);
    let fits = true;
    if (mode === IMAGE_MODE_RAW) {
      this.pixels.set(bytes.subarray(0, FRAME_SIZE));
    } else if (mode === IMAGE_MODE_SRL) {
      fits = !decodeSrl(bytes, this.pixels, this.width, this.height);
    }
    this.markDirty({ x: 0, y: 0, w: this.width, h: this.height });
    return fits;
  }

  // A fresh board: blank picture, initial pens, nobody present.
  clear() {
    this.pixels.fill(0);
    this.pens = defaultPens();
    this.present.fill(false);
    this.markDirty({ x: 0, y: 0, w: this.width, h: this.height });
  }

  // The picture message of an upload, without its code byte: SRL (mode 1, the length, the
  // stream) when the stream fits, else RAW (mode 0 and the frame).
  pictureMessage() {
    const stream = encodeSrl(this.pixels, this.width, this.height);
    if (stream === null) {
      const message = new Uint8Array(1 + FRAME_SIZE);
      message[0] = IMAGE_MODE_RAW;
      message.set(this.pixels, 1);
      return message;
    }
    const message = new Uint8Array(1 + LENGTH_FIELD + stream.length);
    message[0] = IMAGE_MODE_SRL;
    new DataView(message.buffer).setInt32(1, stream.length, true);
    message.set(stream, 1 + LENGTH_FIELD);
    return message;
  }

  markDirty(rect) {
    const d = this.dirty;
    if (d === null) {
      this.dirty = { ...rect };
      return;
    }
    const x1 = Math.max(d.x + d.w, rect.x + rect.w);
    const y1 = Math.max(d.y + d.h, rect.y + rect.h);
    d.x = Math.min(d.x, rect.x);
    d.y = Math.min(d.y, rect.y);
    d.w = x1 - d.x;
    d.h = y1 - d.y;
  }

  // The union of the rectangles changed since the last call, or null.
  takeDirty() {
    const d = this.dirty;
    this.dirty = null;
    return d;
  }
}
