// The wire constants of web/core/wire.js against the C++ headers that define them, and the
// point and command encodings against literal bytes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import * as wire from '../core/wire.js';

const root = new URL('../../', import.meta.url);
const source = (path) => readFileSync(new URL(path, root), 'utf8');

// `inline constexpr <type> NAME = <value>;` where the value is a number literal, a product of
// earlier names, or a string literal.
function constants(path) {
  const found = new Map();
  const pattern = /inline constexpr [\w:]+ (\w+) = ([^;]+);/g;
  for (const [, name, expression] of source(path).matchAll(pattern)) {
    const text = expression.trim();
    if (/^"/.test(text)) {
      found.set(name, JSON.parse(text));
    } else if (/^(0x[0-9a-fA-F]+|\d+)$/.test(text)) {
      found.set(name, Number(text));
    } else if (/^\w+ \* \w+$/.test(text)) {
      const [a, b] = text.split(' * ');
      found.set(name, (found.get(a) ?? Number(a)) * (found.get(b) ?? Number(b)));
    } else if (found.has(text)) {
      found.set(name, found.get(text));
    }
  }
  return found;
}

test('every command code and control byte equals the server headers', () => {
  const header = new Map([
    ...constants('server/command.h'),
    ...constants('server/protocol.h'),
    ...constants('common/frame.h'),
    ...constants('common/member_slot.h'),
    ...constants('common/srl.h'),
  ]);
  const mirrored = {
    SLOT_SHIFT: wire.SLOT_SHIFT, CODE_MASK: wire.CODE_MASK, POINT_SIZE: wire.POINT_SIZE,
    ATTRIBUTE_BYTES: wire.ATTRIBUTE_BYTES, LENGTH_FIELD: wire.LENGTH_FIELD,
    JOIN_BEGIN: wire.JOIN_BEGIN, JOIN_END: wire.JOIN_END, REQ_IMG: wire.REQ_IMG,
    IMG_DATA: wire.IMG_DATA, MEMBER_COUNT: wire.MEMBER_COUNT, GREETING: wire.GREETING,
    FRAME_WIDTH: wire.FRAME_WIDTH, FRAME_HEIGHT: wire.FRAME_HEIGHT, FRAME_SIZE: wire.FRAME_SIZE,
    IMAGE_MODE_RAW: wire.IMAGE_MODE_RAW, IMAGE_MODE_SRL: wire.IMAGE_MODE_SRL,
    MEMBER_SLOTS: wire.MEMBER_SLOTS, NO_SLOT: wire.BOARD_FULL, SRL_MARGIN: wire.SRL_MARGIN,
    CUT: wire.CUT,
  };
  for (const info of wire.COMMANDS.values()) {
    mirrored[info.name] = wire[info.name];
  }
  for (const [name, value] of Object.entries(mirrored)) {
    assert.ok(header.has(name), `${name} is not defined in the headers`);
    assert.equal(value, header.get(name), name);
  }
  // Every command the server names is mirrored, and nothing else.
  const serverCommands = [...constants('server/command.h').keys()];
  const clientCommands = [...wire.COMMANDS.values()].map((info) => info.name).concat('CUT');
  assert.deepEqual(clientCommands.sort(), serverCommands.sort());
});

test('payload sizes and kinds equal the server command table', () => {
  const table = source('server/command.cpp');
  const rows = [...table.matchAll(/\{(\w+), \{"\w+", CommandKind::(\w+), (\d+)/g)];
  assert.equal(rows.length, 24);
  for (const [, name, kind, points] of rows) {
    if (name === 'CUT') {
      assert.equal(wire.payloadSize(wire.CUT), -1, 'CUT is no relayed command');
      continue;
    }
    const info = wire.COMMANDS.get(wire[name]);
    assert.equal(info.kind, kind, name);
    const expected = kind === 'attribute' ? 1 : Number(points) * 4;
    assert.equal(wire.payloadSize(wire[name]), expected, name);
  }
});

test('a new slot starts with the pen of the server slot record', () => {
  const record = source('common/member_slot.h');
  const field = (name) => Number(record.match(new RegExp(`uint8_t ${name} = (\\d+);`))[1]);
  assert.deepEqual(wire.DEFAULT_PEN, {
    width: field('penWidth'), fore: field('foreColor'), back: field('backColor'),
  });
});

test('coordinates are 16-bit sign-magnitude', () => {
  const cases = [
    [[0x0a, 0x00], 10],
    [[0x05, 0x80], -5],
    [[0x00, 0x80], 0],
    [[0xff, 0xff], -32767],
    [[0xff, 0x7f], 32767],
  ];
  for (const [[low, high], value] of cases) {
    assert.equal(wire.decodeCoordinate(low, high), value, `${low},${high}`);
  }
  const bytes = new Uint8Array(2);
  for (const [value, expected] of [[-5, [5, 0x80]], [40000, [0xff, 0x7f]], [-40000, [0xff, 0xff]]]) {
    wire.encodeCoordinate(bytes, 0, value);
    assert.deepEqual([...bytes], expected, String(value));
  }
});

test('commands encode as the client sends them', () => {
  assert.deepEqual([...wire.encodeCommand(wire.SET_POINT, [[10, -5]])], [0, 0x0a, 0, 5, 0x80]);
  assert.deepEqual([...wire.encodeCommand(wire.CNG_WIDTH, 5)], [0x20, 5]);
  assert.deepEqual([...wire.encodeCommand(wire.ALL_CLEAR)], [0x1f]);
  assert.equal(wire.encodeCommand(wire.SET_BEZIER, [[0, 0], [1, 1], [2, 2], [3, 3]]).length, 17);
  assert.throws(() => wire.encodeCommand(wire.SET_LINE, [[0, 0]]), RangeError);
  assert.throws(() => wire.encodeCommand(wire.CNG_FORECOLOR, 256), RangeError);
  assert.throws(() => wire.encodeCommand(0x13, []), RangeError);
});
