// The board's protocol, client side: finding this client's join in the bytes the server sends,
// reading the messages that follow, and BoardClient, the connection the page talks to.
// The socket's message events only say that bytes arrived; every reader below takes them from
// one buffer and waits for as many as its next step needs, so no split of the stream can
// confuse it. See web/PROTOCOL.md for the messages and for how the join is found.

import {
  GREETING_BYTES, COMMANDS, CODE_MASK, SLOT_SHIFT, JOIN_BEGIN, JOIN_END, REQ_IMG, IMG_DATA,
  MEMBER_COUNT, CUT, BOARD_FULL, MEMBER_SLOTS, ATTRIBUTE_BYTES, FRAME_SIZE, IMAGE_MODE_RAW,
  IMAGE_MODE_SRL, LENGTH_FIELD, KIND_ATTRIBUTE, payloadSize, decodeArguments, encodeCommand,
} from './wire.js';
import { Board } from './board.js';

// Messages that may stand between this client's pen bytes and its mode byte: the join holds
// the other joins off, so only relayed commands and member counts, and only a few of them.
export const MAX_BETWEEN = 4096;
// A join that has not been found in this many bytes will not be: the client is out of step.
export const MAX_JOIN_BYTES = 8 * FRAME_SIZE;

const OUTSIDE_JOIN = 0; // any server message
const BETWEEN = 1; // relayed commands and member counts only

// The length of the server message at `at`, 0 when more bytes are needed to tell, -1 when no
// message starts with these bytes.
function messageLength(bytes, at, end, allowed) {
  const b = bytes[at];
  const code = b & CODE_MASK;
  if (COMMANDS.has(code)) return 1 + payloadSize(code);
  if (b === MEMBER_COUNT) return at + 1 < end ? 2 : 0;
  if (allowed === BETWEEN) return -1;
  if (b === JOIN_BEGIN || b === JOIN_END) return 1;
  if (b === REQ_IMG) {
    if (at + 1 >= end) return 0;
    return bytes[at + 1] < MEMBER_SLOTS ? 2 : -1;
  }
  return -1;
}

// A min-heap of entries ordered by their `at`.
class Heap {
  constructor() {
    this.items = [];
  }

  get size() {
    return this.items.length;
  }

  peek() {
    return this.items[0];
  }

  push(item) {
    const a = this.items;
    a.push(item);
    let i = a.length - 1;
    while (i > 0) {
      const parent = (i - 1) >> 1;
      if (a[parent].at <= a[i].at) break;
      [a[parent], a[i]] = [a[i], a[parent]];
      i = parent;
    }
  }

  pop() {
    const a = this.items;
    const top = a[0];
    const last = a.pop();
    if (a.length > 0) {
      a[0] = last;
      let i = 0;
      for (;;) {
        const l = 2 * i + 1;
        const r = l + 1;
        let m = i;
        if (l < a.length && a[l].at < a[m].at) m = l;
        if (r < a.length && a[r].at < a[m].at) m = r;
        if (m === i) break;
        [a[m], a[i]] = [a[i], a[m]];
        i = m;
      }
    }
    return top;
  }
}

// Finds this client's join in the bytes received since connecting.
//
// Before the join the server may relay commands and other joins' control bytes, and a relayed
// command from slot 0 with code 0 to 4 looks like a slot byte; between the pen bytes and the
// mode byte it may relay commands and member counts, and codes 0 and 1 from slot 0 look like
// mode bytes. So every reading is followed at once, each as far as the bytes allow:
// - the chain of messages from the first byte; at each one whose byte is 0 to 3 a join may
//   start (slot, 12 pen bytes), at a 4 the refusal of a full board;
// - from the end of each possible pen bytes, a walk over messages that may stand between; at
//   each of its steps the byte may be the mode byte: 0 (RAW: 125000 bytes) or 1 (SRL: a length
//   of 0 to 125000, then the stream). Other modes carry no data, so "mode, MEMBER_COUNT" would
//   match any relayed byte before a count; they are not taken (only a faulty client uploads
//   one, and until a member uploads a picture again such a board cannot be joined);
// - each picture so placed must be followed by MEMBER_COUNT with a count of 1 to 4.
// The join is the reading whose MEMBER_COUNT ends first; among readings that end there, the one
// with the fewest bytes between pens and mode byte. Since every reading is known once the bytes
// up to its end are, the choice does not depend on how the bytes were split. Walks that reach
// the same byte have the same future, so only the one that started latest is kept.
export class JoinFinder {
  constructor() {
    this.bytes = new Uint8Array(1 << 16);
    this.end = 0;
    this.chain = 0; // the next message of the chain from the first byte; -1 once it broke
    this.walks = new Heap(); // {at, origin, modeTried}
    this.walkOrigin = new Map(); // at -> origin of the walk kept there
    this.lengths = []; // {at, origin}: SRL mode bytes waiting for their length field
    this.pictureEnds = new Heap(); // {at: where MEMBER_COUNT must stand, origin, modeAt}
    this.refusals = new Set(); // positions of message chains after a possible refusal byte
    this.found = null;
  }

  // Adds received bytes. Returns the join once found (see join()), else null.
  push(chunk) {
    if (this.found) return this.found;
    if (this.end + chunk.length > this.bytes.length) {
      let size = this.bytes.length * 2;
      while (size < this.end + chunk.length) size *= 2;
      const grown = new Uint8Array(size);
      grown.set(this.bytes.subarray(0, this.end));
      this.bytes = grown;
    }
    this.bytes.set(chunk, this.end);
    this.end += chunk.length;
    this.followChain();
    this.followWalks();
    this.readLengths();
    this.followRefusals();
    this.found = this.checkPictureEnds();
    return this.found;
  }

  // True when no reading is left that could still become a join or a refusal.
  get outOfStep() {
    if (this.found) return false;
    if (this.end > MAX_JOIN_BYTES) return true;
    return this.chain < 0 && this.walks.size === 0 && this.lengths.length === 0 &&
      this.pictureEnds.size === 0 && this.refusals.size === 0;
  }

  // After the connection closed: true when the server refused the join (board full).
  get refused() {
    return !this.found && this.refusals.has(this.end);
  }

  followChain() {
    const { bytes, end } = this;
    while (this.chain >= 0 && this.chain < end) {
      const at = this.chain;
      const length = messageLength(bytes, at, end, OUTSIDE_JOIN);
      if (length === 0) return;
      if (bytes[at] < BOARD_FULL) this.addWalk(at + 1 + ATTRIBUTE_BYTES, at);
      else if (bytes[at] === BOARD_FULL) this.refusals.add(at + 1);
      this.chain = length < 0 ? -1 : at + length;
    }
  }

  addWalk(at, origin) {
    const kept = this.walkOrigin.get(at);
    if (kept === undefined) {
      this.walkOrigin.set(at, origin);
      this.walks.push({ at, origin, modeTried: false });
    } else if (origin > kept) {
      this.walkOrigin.set(at, origin); // fewer bytes between; the entry picks it up
    }
  }

  followWalks() {
    const { bytes, end } = this;
    while (this.walks.size > 0 && this.walks.peek().at < end) {
      const walk = this.walks.peek();
      const at = walk.at;
      const origin = this.walkOrigin.get(at);
      const between = at - (origin + 1 + ATTRIBUTE_BYTES);
      if (!walk.modeTried) {
        walk.modeTried = true;
        const mode = bytes[at];
        if (mode === IMAGE_MODE_RAW) this.pictureEnds.push({ at: at + 1 + FRAME_SIZE, origin, modeAt: at });
        else if (mode === IMAGE_MODE_SRL) this.lengths.push({ at, origin });
      }
      const length = messageLength(bytes, at, end, BETWEEN);
      if (length === 0) return; // the count byte has not arrived
      this.walks.pop();
      this.walkOrigin.delete(at);
      if (length > 0 && between + length <= MAX_BETWEEN) this.addWalk(at + length, origin);
    }
  }

  readLengths() {
    const { bytes, end } = this;
    this.lengths = this.lengths.filter(({ at, origin }) => {
      if (at + LENGTH_FIELD >= end) return true;
      const length = new DataView(bytes.buffer, at + 1, LENGTH_FIELD).getInt32(0, true);
      if (length >= 0 && length <= FRAME_SIZE) {
        this.pictureEnds.push({ at: at + 1 + LENGTH_FIELD + length, origin, modeAt: at });
      }
      return false;
    });
  }

  followRefusals() {
    const { bytes, end } = this;
    const next = new Set();
    for (let at of this.refusals) {
      let length = 1;
      while (at < end && (length = messageLength(bytes, at, end, OUTSIDE_JOIN)) > 0) at += length;
      if (length >= 0) next.add(at);
    }
    this.refusals = next;
  }

  checkPictureEnds() {
    const { bytes, end } = this;
    let best = null;
    while (this.pictureEnds.size > 0 && this.pictureEnds.peek().at + 1 < end) {
      const entry = this.pictureEnds.pop();
      if (best && entry.at > best.at) break;
      const count = bytes[entry.at + 1];
      if (bytes[entry.at] !== MEMBER_COUNT || count < 1 || count > MEMBER_SLOTS) continue;
      const between = (e) => e.modeAt - e.origin;
      if (!best || between(entry) < between(best)) best = entry;
    }
    return best && this.join(best);
  }

  // The join as found: slot, pen bytes, the messages between pens and mode byte (each
  // {at, length}), the mode, the picture bytes, the member count, and the bytes after it.
  join({ at, origin, modeAt }) {
    const { bytes } = this;
    const between = [];
    for (let p = origin + 1 + ATTRIBUTE_BYTES; p < modeAt;) {
      const length = messageLength(bytes, p, modeAt, BETWEEN);
      between.push(bytes.subarray(p, p + length));
      p += length;
    }
    const mode = bytes[modeAt];
    let picture = bytes.subarray(modeAt + 1, at);
    if (mode === IMAGE_MODE_SRL) picture = picture.subarray(LENGTH_FIELD);
    return {
      slot: bytes[origin],
      pens: bytes.subarray(origin + 1, origin + 1 + ATTRIBUTE_BYTES),
      between,
      mode,
      picture,
      count: bytes[at + 1],
      rest: bytes.subarray(at + 2, this.end),
    };
  }
}

// Reads whole server messages from a receive queue once the client is a member.
export class MessageReader {
  constructor() {
    this.queue = new Uint8Array(4096);
    this.start = 0;
    this.end = 0;
  }

  // Adds bytes and calls onMessage(bytes) for each whole message, in order. Returns false when
  // a byte that starts no message was met (the client is out of step); reading stops there.
  push(chunk, onMessage) {
    if (this.end + chunk.length > this.queue.length) {
      const waiting = this.end - this.start;
      if (waiting + chunk.length <= this.queue.length) {
        this.queue.copyWithin(0, this.start, this.end);
      } else {
        const queue = new Uint8Array(2 * (waiting + chunk.length));
        queue.set(this.queue.subarray(this.start, this.end));
        this.queue = queue;
      }
      this.start = 0;
      this.end = waiting;
    }
    this.queue.set(chunk, this.end);
    this.end += chunk.length;
    while (this.start < this.end) {
      const length = messageLength(this.queue, this.start, this.end, OUTSIDE_JOIN);
      if (length < 0) return false;
      if (length === 0 || this.start + length > this.end) break;
      onMessage(this.queue.subarray(this.start, this.start + length));
      this.start += length;
    }
    if (this.start === this.end) this.start = this.end = 0;
    return true;
  }
}

export const STATES = Object.freeze(['connecting', 'joining', 'member', 'full', 'lost', 'closed']);

// Seconds a join may take: the server waits up to 35 seconds for a member's picture.
const JOIN_LIMIT_MS = 60000;
const RETRY_DELAYS_MS = [0, 500, 1000, 2000, 4000, 8000];

// One client on the board. Events (CustomEvent, data in `detail`): 'state' {state, reason},
// 'joined' {slot}, 'picture' {}, 'command' {slot, code, args, dirty}, 'pens' {slot},
// 'membercount' {count}, 'resync' {reason}. Reasons of 'lost': 'unreachable' (no gateway),
// 'no-server' (the gateway closed before the board said anything), 'lost' (the connection
// ended), 'join-failed' (the connection ended during the join).
export class BoardClient extends EventTarget {
  constructor(url, options = {}) {
    super();
    this.url = url;
    this.WebSocket = options.WebSocket ?? globalThis.WebSocket;
    this.timers = {
      set: options.setTimeout ?? globalThis.setTimeout.bind(globalThis),
      clear: options.clearTimeout ?? globalThis.clearTimeout.bind(globalThis),
    };
    this.joinLimitMs = options.joinLimitMs ?? JOIN_LIMIT_MS;
    this._board = new Board();
    this._slot = -1;
    this._memberCount = 0;
    this._state = 'closed';
    this.socket = null;
    this.resyncs = 0; // in a row, without a join between them
    this.timer = null;
    this.lastActive = new Array(MEMBER_SLOTS).fill(0);
    this.activity = 0;
  }

  get board() { return this._board; }
  get slot() { return this._slot; }
  get memberCount() { return this._memberCount; }
  get state() { return this._state; }

  // Opens the connection and joins. Does nothing while connecting, joining or a member.
  connect() {
    if (['connecting', 'joining', 'member'].includes(this._state)) return;
    this.open();
  }

  // Leaves the board: CUT, and the picture when this client is the last member counted, then
  // closes. Stops a pending join or retry too; does nothing once the connection has ended.
  leave() {
    this.cancelTimer();
    if (['closed', 'lost', 'full'].includes(this._state)) return; // nothing open to leave
    if (this._state === 'member') {
      if (this._memberCount === 1) {
        const picture = this._board.pictureMessage();
        const message = new Uint8Array(1 + picture.length);
        message[0] = CUT;
        message.set(picture, 1);
        this.socket.send(message);
      } else {
        this.socket.send(Uint8Array.of(CUT));
      }
    }
    this.drop();
    this.setState('closed', 'left');
  }

  // Sends one command (its points as [x, y] arrays, or the value byte). It is drawn when the
  // server relays it back. Returns false when this client is not a member.
  send(code, args) {
    if (this._state !== 'member') return false;
    this.socket.send(encodeCommand(code, args));
    return true;
  }

  open() {
    this.finder = new JoinFinder();
    this.reader = new MessageReader();
    this.received = 0;
    this.opened = false;
    const socket = new this.WebSocket(this.url);
    socket.binaryType = 'arraybuffer';
    this.socket = socket;
    socket.onopen = () => {
      this.opened = true;
      socket.send(GREETING_BYTES);
      this.setState('joining');
      this.startTimer(this.joinLimitMs, () => this.resync('the join did not come'));
    };
    socket.onmessage = (event) => this.receive(new Uint8Array(event.data));
    socket.onclose = () => this.closed();
    socket.onerror = () => {}; // a close event follows
    this.setState('connecting');
  }

  // Detaches and closes the socket; its later events are ignored.
  drop() {
    const socket = this.socket;
    this.socket = null;
    if (socket) {
      socket.onopen = socket.onmessage = socket.onclose = socket.onerror = null;
      try {
        socket.close();
      } catch {
        // already closing
      }
    }
  }

  closed() {
    const wasJoining = this._state === 'joining';
    this.cancelTimer();
    this.drop();
    if (!this.opened) {
      this.setState('lost', 'unreachable');
    } else if (wasJoining && this.finder.refused) {
      this.setState('full', 'full');
    } else if (wasJoining && this.received === 0) {
      this.setState('lost', 'no-server');
    } else {
      this.setState('lost', wasJoining ? 'join-failed' : 'lost');
    }
    this._slot = -1;
  }

  receive(chunk) {
    this.received += chunk.length;
    if (this._state === 'member') {
      this.read(chunk);
      return;
    }
    const join = this.finder.push(chunk);
    if (join) {
      this.joined(join);
    } else if (this.finder.outOfStep) {
      this.resync('no join in the bytes received');
    }
  }

  read(chunk) {
    const inStep = this.reader.push(chunk, (message) => this.handle(message));
    if (!inStep && this.socket) this.resync('a byte that starts no message');
  }

  joined(join) {
    this.cancelTimer();
    this.resyncs = 0;
    const board = this._board;
    this._slot = join.slot;
    board.setPens(join.pens);
    board.setPicture(join.mode, join.picture);
    this._memberCount = join.count;
    // The server gives the first free slot, so every lower slot is taken; the count tells
    // about the higher ones only when they are all taken or all free.
    const above = MEMBER_SLOTS - 1 - join.slot;
    const others = join.count - 1 - join.slot;
    for (let slot = 0; slot < MEMBER_SLOTS; slot++) {
      board.present[slot] = slot <= join.slot || (others === above && above > 0);
    }
    this.reader = new MessageReader();
    this.setState('member');
    this.emit('joined', { slot: join.slot });
    for (let slot = 0; slot < MEMBER_SLOTS; slot++) this.emit('pens', { slot });
    this.emit('picture', {});
    // Relayed after the picture was uploaded: drawn on top of it.
    for (const message of join.between) {
      if (message[0] !== MEMBER_COUNT) this.handle(message);
    }
    this.emit('membercount', { count: join.count });
    const rest = join.rest.slice();
    this.finder = null;
    if (rest.length > 0) this.read(rest);
  }

  handle(message) {
    const b = message[0];
    if (b === JOIN_BEGIN) {
      this.joinBegun = true;
    } else if (b === JOIN_END) {
      // the newcomer's count follows, if it got a slot
    } else if (b === REQ_IMG) {
      this.see(message[1]);
      if (message[1] === this._slot) this.upload();
    } else if (b === MEMBER_COUNT) {
      this.countChanged(message[1]);
    } else {
      const slot = b >> SLOT_SHIFT;
      const code = b & CODE_MASK;
      const args = decodeArguments(code, message, 1);
      const dirty = this._board.apply(slot, code, args);
      this.see(slot);
      this.emit('command', { slot, code, args, dirty });
      if (COMMANDS.get(code).kind === KIND_ATTRIBUTE) this.emit('pens', { slot });
    }
  }

  upload() {
    const picture = this._board.pictureMessage();
    const message = new Uint8Array(1 + picture.length);
    message[0] = IMG_DATA;
    message.set(picture, 1);
    this.socket.send(message);
  }

  see(slot) {
    this._board.present[slot] = true;
    this.lastActive[slot] = ++this.activity;
  }

  // Best knowledge of who is present: a join takes the lowest slot not known to be taken; a
  // departure is taken to be the member heard from least recently.
  countChanged(count) {
    const present = this._board.present;
    if (this.joinBegun && count > this._memberCount) {
      const slot = present.indexOf(false);
      if (slot >= 0) this.see(slot);
    } else if (count < this._memberCount) {
      for (let gone = this._memberCount - count; gone > 0; gone--) {
        let oldest = -1;
        for (let slot = 0; slot < MEMBER_SLOTS; slot++) {
          if (slot === this._slot || !present[slot]) continue;
          if (oldest < 0 || this.lastActive[slot] < this.lastActive[oldest]) oldest = slot;
        }
        if (oldest >= 0) present[oldest] = false;
      }
    }
    this.joinBegun = false;
    this._memberCount = count;
    this.emit('membercount', { count });
  }

  // Out of step: drop the connection and join again, at once the first time and then waiting
  // a little longer each time.
  resync(reason) {
    this.cancelTimer();
    this.drop();
    this._slot = -1;
    this.emit('resync', { reason });
    const delay = RETRY_DELAYS_MS[Math.min(this.resyncs, RETRY_DELAYS_MS.length - 1)];
    this.resyncs++;
    this.setState('connecting', 'resync');
    this.startTimer(delay, () => this.open());
  }

  startTimer(ms, action) {
    this.cancelTimer();
    this.timer = this.timers.set(() => {
      this.timer = null;
      action();
    }, ms);
  }

  cancelTimer() {
    if (this.timer !== null) {
      this.timers.clear(this.timer);
      this.timer = null;
    }
  }

  setState(state, reason = '') {
    this._state = state;
    this.emit('state', { state, reason });
  }

  emit(type, detail) {
    this.dispatchEvent(new CustomEvent(type, { detail }));
  }
}
