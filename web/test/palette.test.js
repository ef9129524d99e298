// The client's palette is the generator's output for the board palette, and has its fixed
// anchors.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PALETTE, PALETTE_SIZE } from '../core/palette.js';

const generator = process.env.BOARD_MAKE_PALETTE_JS;

test('the committed palette.js is what the generator writes', { skip: !generator && 'BOARD_MAKE_PALETTE_JS not set' }, () => {
  const directory = mkdtempSync(join(tmpdir(), 'palette-'));
  try {
    const output = join(directory, 'palette.js');
    const result = spawnSync(generator, [output]);
    assert.equal(result.status, 0, result.stderr?.toString());
    const committed = readFileSync(new URL('../core/palette.js', import.meta.url), 'utf8');
    assert.equal(committed, readFileSync(output, 'utf8'), 'regenerate with build/make_palette_js web/core/palette.js');
  } finally {
    rmSync(directory, { recursive: true, force: true });
  }
});

test('256 colours: white blank board, black default pen, the basic colours and the cube', () => {
  assert.equal(PALETTE_SIZE, 256);
  assert.equal(PALETTE.length, 768);
  const colour = (i) => [...PALETTE.subarray(3 * i, 3 * i + 3)];
  assert.deepEqual(colour(0), [255, 255, 255]);
  assert.deepEqual(colour(255), [0, 0, 0]);
  assert.deepEqual(colour(4), [255, 0, 0]);
  assert.deepEqual(colour(16 + 36 * 5 + 6 * 2 + 1), [255, 102, 51]);
});
