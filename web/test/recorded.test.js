// The client on byte streams recorded from the real server (web/test/fixtures, made by
// record_streams.js): a first join, a join while slot 0 draws and another member leaves and
// draws during the hand-over, and a refused join. Every split must give the same result.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { gunzipSync } from 'node:zlib';
import { fakeClient, splits, deliverIn } from './support.js';

function fixture(name) {
  const url = (ext) => new URL(`./fixtures/${name}.${ext}`, import.meta.url);
  return {
    stream: new Uint8Array(gunzipSync(readFileSync(url('bin.gz')))),
    expected: JSON.parse(readFileSync(url('json'), 'utf8')),
  };
}

function rectPicture(rects) {
  const pixels = new Uint8Array(125000);
  for (const [x, y, w, h, colour] of rects) {
    for (let row = y; row < y + h; row++) pixels.fill(colour, row * 500 + x, row * 500 + x + w);
  }
  return pixels;
}

function allSplits(length) {
  const result = splits(length, { random: 10 });
  for (let cut = 1; cut < Math.min(length, 200); cut++) result.push([cut, length - cut]);
  return result;
}

for (const name of ['first_join', 'join_while_drawing']) {
  test(`recorded ${name}: the join, its picture and the commands after it, in every split`, () => {
    const { stream, expected } = fixture(name);
    const picture = rectPicture(expected.rects);
    for (const sizes of allSplits(stream.length)) {
      const { client, events, socket } = fakeClient();
      let atPicture = null;
      let pensAtJoin = null;
      client.addEventListener('picture', () => {
        atPicture = client.board.pixels.slice();
        pensAtJoin = structuredClone(client.board.pens);
      });
      client.connect();
      socket().open();
      deliverIn(socket(), stream, sizes);
      const where = `split ${sizes.slice(0, 3)}...`;
      assert.equal(client.state, expected.state, where);
      assert.equal(client.slot, expected.slot, where);
      assert.equal(client.memberCount, expected.count, where);
      assert.deepEqual(pensAtJoin, expected.pens, where);
      assert.ok(atPicture && atPicture.every((v, i) => v === picture[i]), `${where}: the handed-over picture`);
      const commands = events.filter((e) => e.type === 'command').map(({ slot, code, args }) => ({ slot, code, args }));
      assert.deepEqual(commands, expected.commands, where);
      assert.equal(events.filter((e) => e.type === 'resync').length, 0, where);
    }
  });
}

test('recorded board_full: the refusal after slot 0 strokes, in every split', () => {
  const { stream, expected } = fixture('board_full');
  for (const sizes of allSplits(stream.length)) {
    const { client, socket } = fakeClient();
    client.connect();
    socket().open();
    deliverIn(socket(), stream, sizes);
    assert.equal(client.state, 'joining');
    socket().serverClose();
    assert.equal(client.state, expected.state);
  }
});
