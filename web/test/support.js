// Helpers for the protocol tests: server byte streams built from their parts, a WebSocket
// stand-in that records what the client sends, timers the test fires by hand, and ways to
// split a stream into messages.
import { encodeCommand, SLOT_SHIFT, MEMBER_COUNT } from '../core/wire.js';
import { BoardClient } from '../core/protocol.js';

export function concat(...parts) {
  const flat = parts.flat(Infinity).map((p) => (p instanceof Uint8Array ? [...p] : [p])).flat();
  return Uint8Array.from(flat);
}

// A command as the server relays it: the sender's slot in the top two bits.
export function relayed(slot, code, args) {
  const bytes = encodeCommand(code, args);
  bytes[0] |= slot << SLOT_SHIFT;
  return bytes;
}

export function pensBytes(pens) {
  return pens.flatMap(({ width, fore, back }) => [width, fore, back]);
}

export const DEFAULT_PENS = Array(4).fill({ width: 1, fore: 255, back: 0 });

// The bytes of a join as the newcomer receives them.
export function joinBytes({ slot, pens = DEFAULT_PENS, between = [], mode, picture, count }) {
  const body = mode === 1
    ? concat(1, [...new Uint8Array(new Int32Array([picture.length]).buffer)], picture)
    : mode === 0 ? concat(0, picture) : concat(mode);
  return concat(slot, pensBytes(pens), between, body, MEMBER_COUNT, count);
}

export class FakeSocket {
  static instances = [];

  constructor(url) {
    this.url = url;
    this.sent = [];
    this.closed = false;
    FakeSocket.instances.push(this);
  }

  send(bytes) {
    this.sent.push(Uint8Array.from(bytes));
  }

  close() {
    this.closed = true;
  }

  open() {
    this.onopen?.({});
  }

  deliver(bytes) {
    // Each message in its own buffer, as a socket hands them over.
    this.onmessage?.({ data: Uint8Array.from(bytes).buffer });
  }

  serverClose() {
    this.closed = true;
    this.onclose?.({});
  }
}

export class ManualTimers {
  constructor() {
    this.pending = new Map();
    this.next = 1;
    this.setTimeout = (fn, ms) => {
      const id = this.next++;
      this.pending.set(id, { fn, ms });
      return id;
    };
    this.clearTimeout = (id) => this.pending.delete(id);
  }

  // Fires the timers now pending (those they start wait for the next call).
  fire() {
    const due = [...this.pending.entries()];
    this.pending.clear();
    for (const [, { fn }] of due) fn();
  }
}

// A client on a fake socket that records every event. Returns {client, timers, events, socket()}.
export function fakeClient() {
  FakeSocket.instances = [];
  const timers = new ManualTimers();
  const client = new BoardClient('ws://board.test/', {
    WebSocket: FakeSocket, setTimeout: timers.setTimeout, clearTimeout: timers.clearTimeout,
  });
  const events = [];
  for (const type of ['state', 'joined', 'picture', 'command', 'pens', 'membercount', 'resync']) {
    client.addEventListener(type, (e) => events.push({ type, ...e.detail }));
  }
  const socket = () => FakeSocket.instances.at(-1);
  return { client, timers, events, socket };
}

// The chunk sizes of a few ways to split `length` bytes: one piece, one byte at a time (when
// asked), and pseudo-random pieces.
export function splits(length, { bytewise = true, random = 6 } = {}) {
  const result = [[length]];
  if (bytewise) result.push(Array(length).fill(1));
  let seed = length;
  for (let r = 0; r < random; r++) {
    const sizes = [];
    let left = length;
    while (left > 0) {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      const size = Math.min(left, 1 + ((seed >>> 8) % (r < 3 ? 7 : 9000)));
      sizes.push(size);
      left -= size;
    }
    result.push(sizes);
  }
  return result;
}

export function deliverIn(socket, stream, sizes) {
  let at = 0;
  for (const size of sizes) {
    socket.deliver(stream.subarray(at, at + size));
    at += size;
  }
}
