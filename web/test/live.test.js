// BoardClients against the real server (BOARD_SERVER names build/main), over plain TCP in place
// of the gateway: members that draw at once end with the same pixels, a newcomer that joins while
// they draw gets the same picture, and the last to leave hands the board to the next one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer, connect } from 'node:net';
import { dirname } from 'node:path';
import * as wire from '../core/wire.js';
import { BoardClient } from '../core/protocol.js';

const serverPath = process.env.BOARD_SERVER;
const DEADLINE_MS = 20000;

// The WebSocket interface BoardClient uses, on a TCP connection: the gateway carries the same
// bytes.
class TcpSocket {
  constructor(url) {
    const { hostname, port } = new URL(url);
    this.socket = connect(Number(port), hostname);
    this.socket.setNoDelay(true);
    this.socket.on('connect', () => this.onopen?.({}));
    this.socket.on('data', (d) => this.onmessage?.({ data: d.buffer.slice(d.byteOffset, d.byteOffset + d.length) }));
    this.socket.on('close', () => this.onclose?.({}));
    this.socket.on('error', () => this.onerror?.({}));
  }

  send(bytes) {
    this.socket.write(bytes);
  }

  close() {
    this.socket.end();
  }
}

function freePort() {
  return new Promise((done) => {
    const probe = createServer().listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => done(port));
    });
  });
}

// Resolves when check() holds, checking after each event of `clients`; fails at the deadline.
function until(clients, check, what) {
  return new Promise((done, fail) => {
    const types = ['state', 'command', 'membercount', 'picture'];
    const listeners = [];
    const finish = (error) => {
      clearTimeout(timer);
      for (const [client, type, listener] of listeners) client.removeEventListener(type, listener);
      if (error) fail(error);
      else done();
    };
    const timer = setTimeout(() => finish(new Error(`timed out waiting for ${what}`)), DEADLINE_MS);
    const listener = () => {
      if (check()) finish();
    };
    for (const client of clients) {
      for (const type of types) {
        client.addEventListener(type, listener);
        listeners.push([client, type, listener]);
      }
    }
    if (check()) finish();
  });
}

function newClient(port) {
  const client = new BoardClient(`ws://127.0.0.1:${port}/`, { WebSocket: TcpSocket });
  client.commands = 0;
  client.addEventListener('command', () => client.commands++);
  client.addEventListener('resync', (e) => { throw new Error(`resync: ${e.detail.reason}`); });
  client.connect();
  return client;
}

const member = (client) => client.state === 'member';

// A stroke of commands from one slot: pen changes, shapes and a fill.
function strokes(seed, count) {
  let s = seed;
  const random = (n) => {
    s = (Math.imul(s, 1103515245) + 12345) >>> 0;
    return (s >>> 8) % n;
  };
  const point = () => [random(560) - 30, random(300) - 25];
  const codes = [wire.SET_LINE, wire.SET_PENIN, wire.SET_RECT_N, wire.SET_OVAL_T, wire.SET_POINT_R, wire.SET_BEZIER, wire.SET_OVAL_N];
  const list = [[wire.CNG_WIDTH, 1 + random(6)], [wire.CNG_FORECOLOR, random(256)], [wire.CNG_BACKCOLOR, random(256)]];
  for (let i = 0; i < count; i++) {
    const code = codes[random(codes.length)];
    list.push([code, Array.from({ length: wire.COMMANDS.get(code).points }, point)]);
    if (i % 10 === 9) list.push([wire.CNG_WIDTH, 1 + random(6)]);
  }
  list.push([wire.SET_PENKI, [[random(500), random(250)]]]);
  return list;
}

test('members draw together, a newcomer joins while they draw, the last one keeps the board',
  { skip: !serverPath && 'BOARD_SERVER not set' }, async () => {
    const port = await freePort();
    const server = spawn(serverPath, ['-p', String(port)], { cwd: dirname(serverPath), stdio: ['pipe', 'pipe', 'inherit'] });
    server.stdout.resume();
    const clients = [];
    try {
      await new Promise((done) => server.stdout.once('data', done)); // the banner: listening
      const a = newClient(port);
      clients.push(a);
      await until([a], () => member(a), 'the first join');
      const b = newClient(port);
      clients.push(b);
      await until([a, b], () => member(b) && a.memberCount === 2, 'the second join');
      assert.deepEqual([a.slot, b.slot], [0, 1]);

      // Both draw at once; every command reaches both.
      const first = [strokes(1, 60), strokes(2, 60)];
      first[0].forEach(([code, args]) => a.send(code, args));
      first[1].forEach(([code, args]) => b.send(code, args));
      const total = first[0].length + first[1].length;
      await until([a, b], () => a.commands === total && b.commands === total, 'the echoes');
      assert.deepEqual(a.board.pixels, b.board.pixels);
      assert.deepEqual(a.board.pens, b.board.pens);
      assert.ok(a.board.pixels.filter((v) => v !== 0).length > 5000, 'something was drawn');

      // A newcomer joins while slot 0 draws on; commands dropped during the hand-over never
      // reach anybody, so all three must still agree.
      const more = strokes(3, 200);
      const c = newClient(port);
      clients.push(c);
      more.forEach(([code, args]) => a.send(code, args));
      await until([a, b, c], () => member(c) && a.memberCount === 3 && b.memberCount === 3, 'the third join');
      const marker = [wire.SET_POINT, [[499, 249]]];
      a.send(...marker);
      const seen = (client) => client.commands > 0 && client.lastCommand?.code === wire.SET_POINT && client.lastCommand.args[0][0] === 499;
      for (const client of [a, b, c]) {
        client.addEventListener('command', (e) => { client.lastCommand = e.detail; });
      }
      await until([a, b, c], () => [a, b, c].every(seen), 'the marker everywhere');
      assert.equal(c.slot, 2);
      assert.deepEqual(c.board.pixels, a.board.pixels);
      assert.deepEqual(b.board.pixels, a.board.pixels);
      assert.deepEqual(c.board.pens, a.board.pens);

      // A and C leave; B is last and hands its picture to the server; D gets it.
      a.leave();
      await until([b], () => b.memberCount === 2, "A's departure");
      c.leave();
      await until([b], () => b.memberCount === 1, "C's departure");
      const kept = b.board.pixels.slice();
      b.leave();
      const d = newClient(port);
      clients.push(d);
      await until([d], () => member(d), 'the join after everybody left');
      assert.equal(d.slot, 0);
      assert.equal(d.memberCount, 1);
      assert.deepEqual(d.board.pixels, kept);
    } finally {
      for (const client of clients) client.leave();
      server.stdin.end('0\n');
      await new Promise((done) => server.once('exit', done));
    }
  });
