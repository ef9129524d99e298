// The page's own strokes between sending and the echo: which are sent again, and the overlay
// pixels they show.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as wire from '../core/wire.js';
import { drawCommand } from '../core/raster.js';
import { PendingStrokes } from '../app/pending.js';

const W = 8;
const H = 4;
const PEN = { width: 1, fore: 255, back: 0 };
const words = Uint32Array.from({ length: 256 }, (_, i) => 1000 + i);

function strokes(clock = { now: 0 }) {
    const colourOf = (code, pen) => (code % 2 === 1 && code < wire.SET_BEZIER ? pen.back : pen.fore);
    return new PendingStrokes({ width: W, height: H, words, draw: drawCommand, colourOf, now: () => clock.now });
}

// A canvas context that keeps what was put last.
function fakeContext() {
    return {
        createImageData: (w, h) => ({ data: new Uint8ClampedArray(w * h * 4) }),
        putImageData(image) { this.shown = new Uint32Array(image.data.buffer.slice(0)); },
    };
}

function shownAt(context) {
    const at = {};
    context.shown.forEach((word, i) => {
        if (word !== 0) at[`${i % W},${Math.floor(i / W)}`] = word - 1000;
    });
    return at;
}

const line = [[1, 1], [4, 1]];
const dot = [[6, 2]];

test('an echo that overtakes older strokes gives those back to send again, oldest first', () => {
    const p = strokes();
    p.add(wire.SET_LINE, PEN, line);
    p.add(wire.SET_POINT, PEN, dot);
    p.add(wire.SET_LINE, PEN, [[0, 0], [7, 0]]);

    assert.deepEqual(p.echoed(wire.SET_LINE, [[0, 0], [7, 0]]).map((s) => s.points), [line, dot]);
    assert.equal(p.size, 2);
    // An echo nobody is waiting for (another page's, or one already given up) changes nothing.
    assert.deepEqual(p.echoed(wire.SET_LINE, [[0, 0], [7, 0]]), []);
    // The strokes sent again wait in their order: the dot's echo now overtakes the line.
    assert.deepEqual(p.echoed(wire.SET_POINT, dot).map((s) => s.points), [line]);
    assert.deepEqual(p.strokes.map((s) => [s.points, s.sends]), [[line, 3]]);
});

test('strokes without an echo are sent again after a while, and given up after three sends', () => {
    const clock = { now: 0 };
    const p = strokes(clock);
    p.add(wire.SET_LINE, PEN, line);
    clock.now = 4000;
    p.add(wire.SET_POINT, PEN, dot);
    assert.deepEqual(p.overdue(), []);

    clock.now = 5001;
    assert.deepEqual(p.overdue().map((s) => s.code), [wire.SET_LINE]);
    assert.deepEqual(p.strokes.map((s) => s.code), [wire.SET_POINT, wire.SET_LINE]);

    clock.now = 20000;
    assert.deepEqual(p.overdue().map((s) => s.code), [wire.SET_POINT, wire.SET_LINE]);
    clock.now = 40000;  // the line has been sent three times, the dot twice
    assert.deepEqual(p.overdue().map((s) => s.code), [wire.SET_POINT]);
    clock.now = 60000;
    assert.deepEqual(p.overdue(), []);
    assert.equal(p.size, 0);
});

test('the overlay shows exactly the pixels of the strokes still waiting, in their colours', () => {
    const p = strokes();
    const context = fakeContext();
    // Colours 255 and 0: the blank value of the scratch buffer wraps around between them.
    p.add(wire.SET_LINE, PEN, line);
    p.add(wire.SET_POINT_R, { width: 3, fore: 255, back: 0 }, dot);
    p.setDrag(wire.SET_LINE, { width: 1, fore: 7, back: 0 }, [[0, 3], [1, 3]]);
    p.paint(context);
    assert.deepEqual(shownAt(context), {
        '1,1': 255, '2,1': 255, '3,1': 255, '4,1': 255,
        '5,1': 0, '6,1': 0, '7,1': 0, '5,2': 0, '6,2': 0, '7,2': 0, '5,3': 0, '6,3': 0, '7,3': 0,
        '0,3': 7, '1,3': 7,
    });

    p.echoed(wire.SET_LINE, line);
    p.setDrag(null);
    p.paint(context);
    assert.deepEqual(Object.keys(shownAt(context)).sort(), ['5,1', '5,2', '5,3', '6,1', '6,2', '6,3', '7,1', '7,2', '7,3']);
});
