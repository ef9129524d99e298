// The client side of the protocol on streams built from their parts: joins found in any split
// of the bytes, the ambiguous bytes around them, refusal, falling out of step, hand-over and
// leave.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as wire from '../core/wire.js';
import { decodeSrl } from '../core/srl.js';
import {
  concat, relayed, joinBytes, fakeClient, splits, deliverIn, DEFAULT_PENS,
} from './support.js';

const { FRAME_SIZE, MEMBER_COUNT, JOIN_BEGIN, JOIN_END, REQ_IMG } = wire;

// Runs a fresh client over `stream` cut into `sizes`; returns what it ended with.
function run(stream, sizes, { close = false } = {}) {
  const { client, events, socket, timers } = fakeClient();
  client.connect();
  socket().open();
  deliverIn(socket(), stream, sizes);
  if (close) socket().serverClose();
  return { client, events, socket, timers };
}

function summary({ client, events, socket }) {
  return {
    state: client.state,
    slot: client.slot,
    count: client.memberCount,
    pens: client.board.pens.map((p) => ({ ...p })),
    commands: events.filter((e) => e.type === 'command').map(({ slot, code, args }) => ({ slot, code, args })),
    pixels: client.board.pixels.slice(),
    sent: socket().sent.map((bytes) => [...bytes.subarray(0, 8)]),
  };
}

test('a first join on a fresh board, in every split', () => {
  const stream = joinBytes({ slot: 0, mode: 0, picture: new Uint8Array(FRAME_SIZE), count: 1 });
  assert.equal(stream.length, 125016);
  for (const sizes of splits(stream.length)) {
    const result = run(stream, sizes);
    assert.equal(result.client.state, 'member');
    assert.equal(result.client.slot, 0);
    assert.equal(result.client.memberCount, 1);
    assert.deepEqual(result.client.board.pens, DEFAULT_PENS);
    assert.ok(result.client.board.pixels.every((v) => v === 0));
    assert.deepEqual(result.socket().sent, [wire.GREETING_BYTES]);
  }
});

// A picture: a band of colour 9 across rows 10 to 19, SRL encoded by hand (FF 00 pairs carry
// the runs on): 5000 pixels of 0, 5000 of 9, then 0 to the end.
function bandPicture() {
  const pixels = new Uint8Array(FRAME_SIZE);
  pixels.fill(9, 5000, 10000);
  const run = (value, count) => {
    const bytes = [1, value];
    let left = count - 1;
    while (left >= 255) {
      bytes.push(255, 0);
      left -= 255;
    }
    bytes.push(left);
    return bytes;
  };
  // A literal of one byte, then repeats; the next run opens a new literal segment.
  const stream = Uint8Array.from([...run(0, 5000), ...run(9, 5000), ...run(0, FRAME_SIZE - 10000)]);
  return { pixels, stream };
}

test('the join is found among relayed commands that look like slot and mode bytes', () => {
  const band = bandPicture();
  const pens = [
    { width: 3, fore: 4, back: 0 }, { width: 1, fore: 255, back: 0 },
    { width: 2, fore: 12, back: 1 }, { width: 1, fore: 255, back: 0 },
  ];
  const stream = concat(
    // Before the join: another client's join, and slot 0 drawing (codes 0 and 4 look like slots).
    JOIN_BEGIN, REQ_IMG, 0, JOIN_END, MEMBER_COUNT, 2,
    relayed(0, wire.SET_POINT, [[0, 2]]),
    relayed(0, wire.SET_PENIN, [[3, 1], [0, 0]]),
    relayed(1, wire.SET_LINE, [[10, 10], [400, 10]]),
    relayed(0, wire.SET_PEN, [[1, 0]]),
    // The join: slot 2; between the pens and the mode byte a departure and two relayed points
    // from slot 0 (codes 1 and 0 look like mode bytes).
    joinBytes({
      slot: 2,
      pens,
      between: [MEMBER_COUNT, 1, relayed(0, wire.SET_POINT_R, [[7, 15]]), relayed(0, wire.SET_POINT, [[5, 30]])],
      mode: 1,
      picture: band.stream,
      count: 2,
    }),
    // After it: slot 0 draws, and the server asks this client for the picture.
    relayed(0, wire.SET_POINT, [[6, 30]]),
    REQ_IMG, 2,
  );
  // Slot 0's pen is 3 wide: the eraser at (7, 15) clears rows 14..16, columns 6..8 of the band
  // to its background 0; the points at (5, 30) and (6, 30) cover rows 29..31, columns 4..7.
  const expected = band.pixels.slice();
  for (let y = 14; y <= 16; y++) for (let x = 6; x <= 8; x++) expected[y * 500 + x] = 0;
  for (let y = 29; y <= 31; y++) for (let x = 4; x <= 7; x++) expected[y * 500 + x] = 4;

  const sizes = [...splits(stream.length, { random: 12 })];
  for (let cut = 1; cut < 160; cut++) sizes.push([cut, stream.length - cut]);
  let reference = null;
  for (const split of sizes) {
    const result = summary(run(stream, split));
    if (reference === null) {
      reference = result;
      assert.equal(result.state, 'member');
      assert.equal(result.slot, 2);
      assert.equal(result.count, 2);
      assert.deepEqual(result.pens, pens);
      assert.deepEqual(result.commands, [
        { slot: 0, code: wire.SET_POINT_R, args: [[7, 15]] },
        { slot: 0, code: wire.SET_POINT, args: [[5, 30]] },
        { slot: 0, code: wire.SET_POINT, args: [[6, 30]] },
      ]);
      assert.ok(result.pixels.every((v, i) => v === expected[i]), 'the band with the points on top');
      // The upload: IMG_DATA, SRL of the board.
      assert.deepEqual(result.sent[1].slice(0, 2), [wire.IMG_DATA, wire.IMAGE_MODE_SRL]);
    } else {
      assert.deepEqual(result, reference, `split ${split.slice(0, 4)}...`);
    }
  }
});

test('of two readings that end at the same count, the one with fewer bytes between wins', () => {
  // The relayed SET_POINT from slot 0 could be a slot byte whose 12 pen bytes end right at the
  // real slot byte; the real slot and pens then read as relayed commands (SET_POINT_R,
  // CNG_WIDTH, ALL_CLEAR) up to the real mode byte, so both readings reach the same picture.
  const pens = [
    { width: 1, fore: 255, back: 0 }, { width: 1, fore: 0x20, back: 5 },
    { width: 0x1f, fore: 0x1f, back: 0x1f }, { width: 0x1f, fore: 0x1f, back: 0x1f },
  ];
  const stream = concat(
    relayed(0, wire.SET_POINT, [[1, 1]]),
    relayed(0, wire.CNG_WIDTH, 2), relayed(0, wire.CNG_WIDTH, 3), relayed(0, wire.CNG_WIDTH, 4),
    relayed(0, wire.ALL_CLEAR), relayed(0, wire.ALL_CLEAR),
    joinBytes({ slot: 1, pens, mode: 1, picture: bandPicture().stream, count: 2 }),
  );
  for (const sizes of splits(stream.length)) {
    const { client, events } = run(stream, sizes);
    assert.equal(client.slot, 1);
    assert.deepEqual(client.board.pens, pens);
    assert.equal(events.filter((e) => e.type === 'command').length, 0);
  }
});

test('a relayed byte followed by a member count is no mode byte', () => {
  // Read from the SET_POINT as a slot byte, the 14th byte after it (0x80, the sign of y = -3)
  // stands right before a member count: a mode without data would make that a whole join.
  const stream = concat(
    relayed(0, wire.SET_POINT, [[1, -5]]),
    relayed(1, wire.SET_LINE, [[10, 10], [20, -3]]),
    MEMBER_COUNT, 2,
    joinBytes({ slot: 2, mode: 1, picture: bandPicture().stream, count: 3 }),
  );
  for (const sizes of splits(stream.length)) {
    const { client } = run(stream, sizes);
    assert.equal(client.state, 'member');
    assert.equal(client.slot, 2);
    assert.equal(client.memberCount, 3);
  }
});

test('the picture uploaded on REQ_IMG decodes to the board, RAW when SRL does not fit', () => {
  const { client, socket } = run(joinBytes({ slot: 1, mode: 0, picture: new Uint8Array(FRAME_SIZE), count: 2 }), [125016]);
  socket().deliver(concat(REQ_IMG, 0)); // another member is asked: nothing to send
  assert.equal(socket().sent.length, 1);
  socket().deliver(concat(REQ_IMG, 1));
  // A blank board: the one-colour stream, 983 bytes: 01 00, FF 00 490 times, 31.
  const blank = socket().sent[1];
  assert.deepEqual([...blank.subarray(0, 8)], [0x30, 1, 0xd7, 0x03, 0, 0, 1, 0]);
  assert.equal(blank.length, 6 + 983);
  assert.equal(blank.at(-1), 0x31);

  const busy = client.board.pixels;
  for (let i = 0; i < FRAME_SIZE; i++) busy[i] = i & 1;
  socket().deliver(concat(REQ_IMG, 1));
  const raw = socket().sent[2];
  assert.equal(raw.length, 2 + FRAME_SIZE);
  assert.deepEqual([...raw.subarray(0, 5)], [0x30, 0, 0, 1, 0]);

  busy.fill(0);
  busy.fill(7, 100, 90000);
  socket().deliver(concat(REQ_IMG, 1));
  const srl = socket().sent[3];
  const length = new DataView(srl.buffer).getInt32(2, true);
  assert.equal(srl.length, 6 + length);
  const decoded = new Uint8Array(FRAME_SIZE);
  assert.equal(decodeSrl(srl.subarray(6), decoded, 500, 250), false);
  assert.deepEqual(decoded, busy);
});

test('a refused join is "full"; a connection that ends first is not', () => {
  const lookalikes = concat(relayed(0, wire.SET_PENIN, [[3, 1], [4, 0]]), relayed(0, wire.SET_POINT, [[0, 4]]));
  const refusal = concat(lookalikes, 4, relayed(0, wire.SET_POINT, [[9, 9]]));
  for (const sizes of splits(refusal.length)) {
    assert.equal(run(refusal, sizes, { close: true }).client.state, 'full');
  }
  const cutShort = run(concat(lookalikes, joinBytes({ slot: 1, mode: 0, picture: new Uint8Array(10), count: 2 }).subarray(0, 30)),
    [50], { close: true });
  assert.equal(cutShort.client.state, 'lost');
  assert.deepEqual(cutShort.events.at(-1), { type: 'state', state: 'lost', reason: 'join-failed' });
});

test('a client out of step joins again on its own', () => {
  const pens = DEFAULT_PENS;
  const cases = [
    ['a length that cannot be', concat(0, pens.flatMap((p) => [p.width, p.fore, p.back]), 1, 0x40, 0x42, 0x0f, 0, 0xff)],
    // Until the bytes after it rule out every other reading; drawing goes on meanwhile.
    ['no MEMBER_COUNT after the picture', concat(
      joinBytes({ slot: 0, mode: 0, picture: new Uint8Array(FRAME_SIZE), count: 1 }).subarray(0, -2),
      Array(14000).fill([...relayed(3, wire.SET_LINE, [[1, 2], [3, 4]])]))],
    ['a member that meets a byte no message starts with', concat(joinBytes({ slot: 0, mode: 0, picture: new Uint8Array(FRAME_SIZE), count: 1 }), 0x14)],
  ];
  for (const [name, stream] of cases) {
    const { client, events, socket, timers } = run(stream, [stream.length]);
    assert.equal(events.filter((e) => e.type === 'resync').length, 1, name);
    assert.equal(client.state, 'connecting', name);
    timers.fire();
    socket().open();
    assert.deepEqual(socket().sent, [wire.GREETING_BYTES], `${name}: greets again`);
    deliverIn(socket(), joinBytes({ slot: 3, mode: 0, picture: new Uint8Array(FRAME_SIZE), count: 4 }), [125016]);
    assert.equal(client.state, 'member', name);
    assert.equal(client.slot, 3, name);
  }
});

test('a join that does not come in time is given up and tried again', () => {
  const stream = joinBytes({ slot: 0, mode: 0, picture: new Uint8Array(FRAME_SIZE), count: 1 });
  const { client, events, socket, timers } = run(stream.subarray(0, 5000), [5000]);
  assert.equal(client.state, 'joining');
  timers.fire(); // the join time limit
  assert.deepEqual(events.filter((e) => e.type === 'resync').map((e) => e.reason), ['the join did not come']);
  timers.fire();
  socket().open();
  deliverIn(socket(), stream, [stream.length]);
  assert.equal(client.state, 'member');
});

test('own commands are sent bare and drawn when the server relays them', () => {
  const { client, socket, events } = run(joinBytes({ slot: 1, mode: 0, picture: new Uint8Array(FRAME_SIZE), count: 1 }), [125016]);
  assert.equal(client.send(wire.SET_POINT, [[10, 20]]), true);
  assert.deepEqual([...socket().sent[1]], [0, 10, 0, 20, 0]);
  assert.equal(client.board.pixels[20 * 500 + 10], 0, 'not drawn before the echo');
  socket().deliver(relayed(1, wire.CNG_FORECOLOR, 7));
  socket().deliver(relayed(1, wire.SET_POINT, [[10, 20]]));
  assert.equal(client.board.pixels[20 * 500 + 10], 7);
  assert.deepEqual(events.filter((e) => e.type === 'command').at(-1).dirty, { x: 10, y: 20, w: 1, h: 1 });
  assert.equal(client.board.pens[1].fore, 7);
});

test('leaving sends CUT, with the picture when this client is the last member', () => {
  for (const [count, expectedLength] of [[1, 1 + 5 + 983], [2, 1]]) {
    const { client, socket, events } = run(joinBytes({ slot: 0, mode: 0, picture: new Uint8Array(FRAME_SIZE), count }), [125016]);
    const used = socket();
    client.leave();
    assert.equal(used.sent[1].length, expectedLength, `count ${count}`);
    assert.deepEqual([...used.sent[1].subarray(0, 2)], count === 1 ? [wire.CUT, 1] : [wire.CUT]);
    assert.ok(used.closed);
    assert.deepEqual(events.at(-1), { type: 'state', state: 'closed', reason: 'left' });
    assert.equal(client.send(wire.SET_POINT, [[0, 0]]), false);
  }
  // The count the server last announced decides: a departure makes this client the last.
  const { client, socket } = run(joinBytes({ slot: 0, mode: 0, picture: new Uint8Array(FRAME_SIZE), count: 2 }), [125016]);
  socket().deliver(concat(MEMBER_COUNT, 1));
  const used = socket();
  client.leave();
  assert.equal(used.sent[1][0], wire.CUT);
  assert.equal(used.sent[1].length, 1 + 5 + 983);
});

test('leaving stops a pending rejoin, and is quiet once the connection has ended', () => {
  const stream = concat(joinBytes({ slot: 0, mode: 0, picture: new Uint8Array(FRAME_SIZE), count: 1 }), 0x14);
  const waiting = run(stream, [stream.length]);
  assert.equal(waiting.client.state, 'connecting');
  waiting.client.leave();
  assert.equal(waiting.client.state, 'closed');
  assert.equal(waiting.timers.pending.size, 0, 'no rejoin left to fire');

  const lost = run(joinBytes({ slot: 0, mode: 0, picture: new Uint8Array(FRAME_SIZE), count: 1 }), [125016], { close: true });
  const events = lost.events.length;
  lost.client.leave();
  assert.equal(lost.client.state, 'lost');
  assert.equal(lost.events.length, events);
});

test('the connection states say why a connection ended', () => {
  const never = fakeClient();
  never.client.connect();
  never.socket().serverClose();
  assert.deepEqual(never.events.at(-1), { type: 'state', state: 'lost', reason: 'unreachable' });

  const silent = fakeClient();
  silent.client.connect();
  silent.socket().open();
  silent.socket().serverClose();
  assert.deepEqual(silent.events.at(-1), { type: 'state', state: 'lost', reason: 'no-server' });

  const member = run(joinBytes({ slot: 0, mode: 0, picture: new Uint8Array(FRAME_SIZE), count: 1 }), [125016], { close: true });
  assert.deepEqual(member.events.at(-1), { type: 'state', state: 'lost', reason: 'lost' });
  assert.equal(member.client.slot, -1);
  // connect() again after a loss joins again.
  member.client.connect();
  member.socket().open();
  assert.equal(member.client.state, 'joining');
});

test('presence: lower slots are taken at a join, senders and newcomers are present', () => {
  const { client, socket } = run(joinBytes({ slot: 1, mode: 0, picture: new Uint8Array(FRAME_SIZE), count: 4 }), [125016]);
  assert.deepEqual(client.board.present, [true, true, true, true]);
  socket().deliver(concat(MEMBER_COUNT, 3));
  assert.equal(client.board.present.filter(Boolean).length, 3);
  const second = run(joinBytes({ slot: 1, mode: 0, picture: new Uint8Array(FRAME_SIZE), count: 3 }), [125016]);
  assert.deepEqual(second.client.board.present, [true, true, false, false]);
  second.socket().deliver(relayed(3, wire.SET_POINT, [[0, 0]]));
  assert.deepEqual(second.client.board.present, [true, true, false, true]);
  second.socket().deliver(concat(JOIN_BEGIN, REQ_IMG, 3, JOIN_END, MEMBER_COUNT, 4));
  assert.deepEqual(second.client.board.present, [true, true, true, true]);
});
