// A relayed command from receipt to pixels: the bytes of a width-5 SET_LINE across the board
// arrive at a member's socket; timed until the pixels and the dirty rectangle are on the board
// (parsing, the 'command' event and the rasterizer included). Beside it, in the same run, a
// yardstick that only writes the same pixels: the cost of the memory writes alone.
//   node web/bench/receipt_bench.js
import * as wire from '../core/wire.js';
import { BoardClient } from '../core/protocol.js';
import { summarize, format, machine } from './stats.js';

class Socket {
  send() {}
  close() {}
}

const client = new BoardClient('ws://bench/', { WebSocket: Socket, setTimeout: () => 0, clearTimeout: () => {} });
client.connect();
client.socket.onopen();
const join = new Uint8Array(1 + 12 + 1 + wire.FRAME_SIZE + 2);
join.set([0, 5, 7, 0, 1, 255, 0, 1, 255, 0, 1, 255, 0]); // slot 0, pen width 5, colour 7
join.set([wire.MEMBER_COUNT, 1], join.length - 2);
client.socket.onmessage({ data: join.buffer });
if (client.state !== 'member') throw new Error('the bench client did not join');
let commands = 0;
client.addEventListener('command', () => commands++);

// Two lines across the board, alternately, so every run writes its pixels.
const messages = [[[0, 10], [499, 240]], [[0, 240], [499, 10]]].map((points) => {
  const bytes = wire.encodeCommand(wire.SET_LINE, points);
  return bytes.buffer;
});

const board = client.board;
// Yardstick: the same line's pixels, found by the same stepping, written with no parsing,
// no event and no clipping.
function yardstick(flip) {
  const pixels = board.pixels;
  for (let x = 0; x < 500; x++) {
    const y = flip ? 240 - Math.floor((x * 230 + 249) / 499) : 10 + Math.floor((x * 230 + 249) / 499);
    for (let r = y - 2, i = (y - 2) * 500 + x; r <= y + 2; r++, i += 500) pixels[i] = 7;
  }
}

function time(runs, action) {
  const samples = [];
  for (let i = 0; i < runs; i++) {
    const start = process.hrtime.bigint();
    action(i);
    samples.push(Number(process.hrtime.bigint() - start) / 1000);
  }
  return summarize(samples);
}

const deliver = (i) => client.socket.onmessage({ data: messages[i & 1] });
time(5000, deliver); // warm-up
time(5000, yardstick);
const receipt = time(20000, deliver);
const plain = time(20000, (i) => yardstick(i & 1));
if (commands !== 25000) throw new Error(`expected 25000 commands, saw ${commands}`);
console.log(`machine: ${machine()}`);
console.log(`receipt to pixels, width-5 line across the board: ${format(receipt)}`);
console.log(`yardstick, the same pixels written directly:       ${format(plain)}`);
console.log(`ratio of medians: ${(receipt.median / plain.median).toFixed(2)}`);
