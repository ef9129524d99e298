// Pointer gestures to drawing commands, for every kind of tool, with and without the eraser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as wire from '../core/wire.js';
import { ToolController } from '../app/tools.js';

// Plays pointer events ['down' | 'move' | 'up', x, y] on a controller; returns what it sent.
function play(toolId, { eraser = false, canDraw = true }, steps) {
    const surface = new EventTarget();
    surface.setPointerCapture = () => {};
    const sent = [];
    const previews = [];
    const tools = new ToolController(surface, {
        toPoint: (e) => [e.x, e.y],
        send: (code, points) => sent.push([code, points]),
        preview: (code, points) => previews.push(code === null ? null : [code, points]),
        canDraw: () => canDraw,
    });
    tools.select(toolId);
    tools.eraser = eraser;
    previews.length = 0;
    for (const [kind, x, y] of steps) {
        const e = Object.assign(new Event(`pointer${kind}`), { button: 0, pointerId: 1, x, y });
        surface.dispatchEvent(e);
    }
    return { sent, previews };
}

test('each tool turns its gesture into its command', () => {
    const cases = [
        ['dot', {}, [['down', 3, 4], ['up', 3, 4]], [[wire.SET_POINT, [[3, 4]]]]],
        ['fill', { eraser: true }, [['down', 5, 5], ['up', 5, 5]], [[wire.SET_PENKI_R, [[5, 5]]]]],
        ['line', {}, [['down', 10, 10], ['move', 20, 10], ['up', 30, 12]], [[wire.SET_LINE, [[10, 10], [30, 12]]]]],
        ['rect', { eraser: true }, [['down', 1, 2], ['move', 5, 5], ['up', 8, 9]], [[wire.SET_RECT_N_R, [[1, 2], [8, 9]]]]],
        ['rect-filled', {}, [['down', 1, 2], ['up', -40, 300]], [[wire.SET_RECT_T, [[1, 2], [-40, 300]]]]],
        ['oval', {}, [['down', 0, 0], ['up', 9, 9]], [[wire.SET_OVAL_N, [[0, 0], [9, 9]]]]],
        ['oval-filled', { eraser: true }, [['down', 0, 0], ['up', 9, 9]], [[wire.SET_OVAL_T_R, [[0, 0], [9, 9]]]]],
        // Freehand: the start, then one segment per new pixel; a move within the pixel sends nothing.
        ['pen', { eraser: true }, [['down', 1, 1], ['move', 2, 1], ['move', 2, 1], ['move', 3, 2], ['up', 3, 2]],
            [[wire.SET_PEN_R, [[1, 1]]], [wire.SET_PENIN_R, [[1, 1], [2, 1]]], [wire.SET_PENIN_R, [[2, 1], [3, 2]]]]],
        // Curve: drag the ends, then click the first and the second control point. It has no
        // eraser form.
        ['curve', { eraser: true },
            [['down', 0, 0], ['move', 10, 0], ['up', 10, 0], ['move', 2, 2], ['down', 3, 5], ['up', 3, 5],
                ['move', 6, 6], ['down', 7, -5], ['up', 7, -5]],
            [[wire.SET_BEZIER, [[0, 0], [3, 5], [7, -5], [10, 0]]]]],
        ['line', { canDraw: false }, [['down', 10, 10], ['up', 30, 12]], []],
    ];
    for (const [tool, options, steps, expected] of cases) {
        assert.deepEqual(play(tool, options, steps).sent, expected, `${tool} ${JSON.stringify(options)}`);
    }
});

test('a shape shows under the pointer while dragged and disappears when sent', () => {
    const { previews } = play('line', {}, [['down', 1, 1], ['move', 4, 2], ['up', 6, 3]]);
    assert.deepEqual(previews, [[wire.SET_LINE, [[1, 1], [1, 1]]], [wire.SET_LINE, [[1, 1], [4, 2]]], null]);

    const curve = play('curve', {}, [['down', 0, 0], ['move', 10, 0], ['up', 10, 0], ['move', 2, 2]]);
    assert.deepEqual(curve.previews.at(-1), [wire.SET_BEZIER, [[0, 0], [2, 2], [2, 2], [10, 0]]]);
    assert.deepEqual(curve.sent, []);
});
