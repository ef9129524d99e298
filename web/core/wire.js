// Bytes of the board's wire protocol, as the server defines them in server/protocol.h,
// server/command.h and common/*.h. A test compares every value here with those headers, so a
// change on either side that is not made on the other fails the build.

export const GREETING = 'atqmgkry9';
export const GREETING_BYTES = Uint8Array.from(GREETING, (c) => c.charCodeAt(0));

// Drawing, clear and attribute commands: a client sends the bare code, the server relays it
// with the sender's slot in the top two bits.
export const SET_POINT = 0;
export const SET_POINT_R = 1;
export const SET_PEN = 2;
export const SET_PEN_R = 3;
export const SET_PENIN = 4;
export const SET_PENIN_R = 5;
export const SET_PENKI = 6;
export const SET_PENKI_R = 7;
export const SET_LINE = 8;
export const SET_LINE_R = 9;
export const SET_RECT_N = 10;
export const SET_RECT_N_R = 11;
export const SET_RECT_T = 12;
export const SET_RECT_T_R = 13;
export const SET_OVAL_N = 14;
export const SET_OVAL_N_R = 15;
export const SET_OVAL_T = 16;
export const SET_OVAL_T_R = 17;
export const SET_BEZIER = 18;
export const ALL_CLEAR = 31;
export const CNG_WIDTH = 32;
export const CNG_FORECOLOR = 42;
export const CNG_BACKCOLOR = 43;
export const CUT = 63;

// Control bytes. Server to client: JOIN_BEGIN, JOIN_END, REQ_IMG + slot, MEMBER_COUNT + count.
// Client to server: IMG_DATA + picture message, CUT (+ picture message when last).
export const JOIN_BEGIN = 0x3d;
export const JOIN_END = 0x3e;
export const REQ_IMG = 0x30;
export const IMG_DATA = 0x30;
export const MEMBER_COUNT = 0x2c;

export const SLOT_SHIFT = 6;
export const CODE_MASK = 0x3f;
export const POINT_SIZE = 4; // x, y: 16-bit little-endian sign-magnitude each
export const ATTRIBUTE_BYTES = 12; // penWidth, foreColor, backColor of each slot in turn
export const LENGTH_FIELD = 4; // SRL length ahead of the stream, 32-bit little-endian

export const MEMBER_SLOTS = 4;
export const BOARD_FULL = 4; // the slot number a refused newcomer receives
export const DEFAULT_PEN = Object.freeze({ width: 1, fore: 255, back: 0 });

export const FRAME_WIDTH = 500;
export const FRAME_HEIGHT = 250;
export const FRAME_SIZE = FRAME_WIDTH * FRAME_HEIGHT;
export const IMAGE_MODE_RAW = 0;
export const IMAGE_MODE_SRL = 1;
export const SRL_MARGIN = 301;

export const KIND_POINTS = 'points';
export const KIND_CLEAR = 'clear';
export const KIND_ATTRIBUTE = 'attribute';

// code -> { name, kind, points }: the relayed commands. Codes that are not here are no command.
export const COMMANDS = new Map([
  [SET_POINT, { name: 'SET_POINT', kind: KIND_POINTS, points: 1 }],
  [SET_POINT_R, { name: 'SET_POINT_R', kind: KIND_POINTS, points: 1 }],
  [SET_PEN, { name: 'SET_PEN', kind: KIND_POINTS, points: 1 }],
  [SET_PEN_R, { name: 'SET_PEN_R', kind: KIND_POINTS, points: 1 }],
  [SET_PENIN, { name: 'SET_PENIN', kind: KIND_POINTS, points: 2 }],
  [SET_PENIN_R, { name: 'SET_PENIN_R', kind: KIND_POINTS, points: 2 }],
  [SET_PENKI, { name: 'SET_PENKI', kind: KIND_POINTS, points: 1 }],
  [SET_PENKI_R, { name: 'SET_PENKI_R', kind: KIND_POINTS, points: 1 }],
  [SET_LINE, { name: 'SET_LINE', kind: KIND_POINTS, points: 2 }],
  [SET_LINE_R, { name: 'SET_LINE_R', kind: KIND_POINTS, points: 2 }],
  [SET_RECT_N, { name: 'SET_RECT_N', kind: KIND_POINTS, points: 2 }],
  [SET_RECT_N_R, { name: 'SET_RECT_N_R', kind: KIND_POINTS, points: 2 }],
  [SET_RECT_T, { name: 'SET_RECT_T', kind: KIND_POINTS, points: 2 }],
  [SET_RECT_T_R, { name: 'SET_RECT_T_R', kind: KIND_POINTS, points: 2 }],
  [SET_OVAL_N, { name: 'SET_OVAL_N', kind: KIND_POINTS, points: 2 }],
  [SET_OVAL_N_R, { name: 'SET_OVAL_N_R', kind: KIND_POINTS, points: 2 }],
  [SET_OVAL_T, { name: 'SET_OVAL_T', kind: KIND_POINTS, points: 2 }],
  [SET_OVAL_T_R, { name: 'SET_OVAL_T_R', kind: KIND_POINTS, points: 2 }],
  [SET_BEZIER, { name: 'SET_BEZIER', kind: KIND_POINTS, points: 4 }],
  [ALL_CLEAR, { name: 'ALL_CLEAR', kind: KIND_CLEAR, points: 0 }],
  [CNG_WIDTH, { name: 'CNG_WIDTH', kind: KIND_ATTRIBUTE, points: 0 }],
  [CNG_FORECOLOR, { name: 'CNG_FORECOLOR', kind: KIND_ATTRIBUTE, points: 0 }],
  [CNG_BACKCOLOR, { name: 'CNG_BACKCOLOR', kind: KIND_ATTRIBUTE, points: 0 }],
]);

// Bytes after the code byte of a relayed command, or -1 when `code` is no command.
const PAYLOAD = new Int8Array(CODE_MASK + 1).fill(-1);
for (const [code, info] of COMMANDS) {
  PAYLOAD[code] = info.kind === KIND_ATTRIBUTE ? 1 : info.points * POINT_SIZE;
}

export function payloadSize(code) {
  return code >= 0 && code <= CODE_MASK ? PAYLOAD[code] : -1;
}

// The `_R` forms draw with the slot's background colour.
export function isEraser(code) {
  return code <= SET_OVAL_T_R && (code & 1) === 1;
}

// One coordinate of a point: 16-bit sign-magnitude, bit 15 the sign; 0x8000 reads as 0.
export function decodeCoordinate(low, high) {
  const magnitude = low | ((high & 0x7f) << 8);
  return high & 0x80 ? -magnitude | 0 : magnitude; // | 0: no -0
}

// Writes one coordinate (clamped to -32767 .. 32767) at `at`.
export function encodeCoordinate(bytes, at, value) {
  const v = Math.max(-32767, Math.min(32767, Math.trunc(value)));
  const magnitude = v < 0 ? -v : v;
  bytes[at] = magnitude & 0xff;
  bytes[at + 1] = (magnitude >> 8) | (v < 0 ? 0x80 : 0);
}

// The bytes a client sends for a command: the bare code, then the points or the value byte.
export function encodeCommand(code, args) {
  const size = payloadSize(code);
  if (size < 0) {
    throw new RangeError(`no command has code ${code}`);
  }
  const bytes = new Uint8Array(1 + size);
  bytes[0] = code;
  const info = COMMANDS.get(code);
  if (info.kind === KIND_POINTS) {
    if (!Array.isArray(args) || args.length !== info.points) {
      throw new RangeError(`${info.name} takes ${info.points} point(s)`);
    }
    args.forEach(([x, y], i) => {
      encodeCoordinate(bytes, 1 + i * POINT_SIZE, x);
      encodeCoordinate(bytes, 3 + i * POINT_SIZE, y);
    });
  } else if (info.kind === KIND_ATTRIBUTE) {
    const value = Array.isArray(args) ? args[0] : args;
    if (!Number.isInteger(value) || value < 0 || value > 255) {
      throw new RangeError(`${info.name} takes a value 0 to 255`);
    }
    bytes[1] = value;
  }
  return bytes;
}

// The arguments of a relayed command whose payload starts at `at`: an array of [x, y] points,
// the value byte of an attribute command, or null for ALL_CLEAR.
export function decodeArguments(code, bytes, at) {
  const info = COMMANDS.get(code);
  if (info.kind === KIND_ATTRIBUTE) {
    return bytes[at];
  }
  if (info.kind === KIND_CLEAR) {
    return null;
  }
  const points = new Array(info.points);
  for (let i = 0; i < info.points; i++) {
    const p = at + i * POINT_SIZE;
    points[i] = [decodeCoordinate(bytes[p], bytes[p + 1]), decodeCoordinate(bytes[p + 2], bytes[p + 3])];
  }
  return points;
}
