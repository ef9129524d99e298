// The drawing tools: pointer gestures (mouse, pen, touch) become drawing commands. A tool
// sends through `send(code, points)` and shows the shape under the pointer through
// `preview(code, points)` (code null: nothing); it never touches the board.
import * as wire from '../core/wire.js';

// Tools in toolbar order. `code` is the plain form; the eraser form is `code + 1` where
// `erases` is set. Shift with the key picks the filled shape.
export const TOOLS = [
    { id: 'pen', label: 'Pen', key: 'p', gesture: 'freehand', code: wire.SET_PEN, erases: true },
    { id: 'dot', label: 'Dot', key: 'd', gesture: 'click', code: wire.SET_POINT, erases: true },
    { id: 'fill', label: 'Fill', key: 'f', gesture: 'click', code: wire.SET_PENKI, erases: true },
    { id: 'line', label: 'Line', key: 'l', gesture: 'drag', code: wire.SET_LINE, erases: true },
    { id: 'rect', label: 'Rectangle', key: 'r', gesture: 'drag', code: wire.SET_RECT_N, erases: true },
    { id: 'rect-filled', label: 'Filled rectangle', key: 'R', gesture: 'drag', code: wire.SET_RECT_T, erases: true },
    { id: 'oval', label: 'Oval', key: 'o', gesture: 'drag', code: wire.SET_OVAL_N, erases: true },
    { id: 'oval-filled', label: 'Filled oval', key: 'O', gesture: 'drag', code: wire.SET_OVAL_T, erases: true },
    { id: 'curve', label: 'Curve (drag the ends, then click two control points)', key: 'b', gesture: 'curve', code: wire.SET_BEZIER, erases: false },
];

// SET_PENIN follows SET_PEN within one freehand stroke.
const SEGMENT = { [wire.SET_PEN]: wire.SET_PENIN };

export class ToolController {
    // surface: the element that receives pointer events; toPoint(event) -> [x, y] on the board.
    constructor(surface, { toPoint, send, preview, canDraw }) {
        this.surface = surface;
        this.toPoint = toPoint;
        this.send = send;
        this.preview = preview;
        this.canDraw = canDraw;
        this.tool = TOOLS[0];
        this.eraser = false;
        this.gesture = null;  // the gesture in progress
        surface.addEventListener('pointerdown', (e) => this.down(e));
        surface.addEventListener('pointermove', (e) => this.move(e));
        surface.addEventListener('pointerup', (e) => this.up(e));
        surface.addEventListener('pointercancel', () => this.cancel());
        surface.addEventListener('contextmenu', (e) => e.preventDefault());
    }

    select(id) {
        const tool = TOOLS.find((t) => t.id === id);
        if (tool) {
            this.cancel();
            this.tool = tool;
        }
    }

    // The code this tool sends now: the eraser form where the command has one.
    code(plain = this.tool.code) {
        return this.eraser && this.tool.erases ? plain + 1 : plain;
    }

    cancel() {
        this.gesture = null;
        this.preview(null);
    }

    down(event) {
        if (event.button !== 0 || !this.canDraw()) {
            return;
        }
        event.preventDefault();
        this.surface.setPointerCapture(event.pointerId);
        const p = this.toPoint(event);
        const g = this.gesture;
        switch (this.tool.gesture) {
        case 'click':
            this.send(this.code(), [p]);
            break;
        case 'freehand':
            this.gesture = { pointer: event.pointerId, last: p };
            this.send(this.code(), [p]);
            break;
        case 'drag':
            this.gesture = { pointer: event.pointerId, start: p };
            this.preview(this.code(), [p, p]);
            break;
        case 'curve':
            if (g && g.phase > 0) {
                this.curveControl(g, p);
                g.pressed = true;
            } else {
                this.gesture = { pointer: event.pointerId, phase: 0, points: [p, p, p, p], pressed: true };
                this.preview(this.code(), this.gesture.points);
            }
            break;
        }
    }

    move(event) {
        const g = this.gesture;
        if (!g || !this.canDraw()) {
            return;
        }
        const events = event.getCoalescedEvents ? event.getCoalescedEvents() : [];
        switch (this.tool.gesture) {
        case 'freehand':
            if (event.pointerId !== g.pointer) {
                return;
            }
            for (const e of events.length > 0 ? events : [event]) {
                const p = this.toPoint(e);
                if (p[0] !== g.last[0] || p[1] !== g.last[1]) {
                    this.send(SEGMENT[this.tool.code] + (this.code() - this.tool.code), [g.last, p]);
                    g.last = p;
                }
            }
            break;
        case 'drag':
            if (event.pointerId === g.pointer) {
                this.preview(this.code(), [g.start, this.toPoint(event)]);
            }
            break;
        case 'curve': {
            const p = this.toPoint(event);
            if (g.phase === 0) {
                if (g.pressed) {
                    g.points = [g.points[0], g.points[0], p, p];
                }
            } else {
                this.curveControl(g, p);
            }
            this.preview(this.code(), g.points);
            break;
        }
        }
    }

    up(event) {
        const g = this.gesture;
        if (!g) {
            return;
        }
        switch (this.tool.gesture) {
        case 'freehand':
            if (event.pointerId === g.pointer) {
                this.gesture = null;
            }
            break;
        case 'drag':
            if (event.pointerId === g.pointer) {
                this.gesture = null;
                this.preview(null);
                this.send(this.code(), [g.start, this.toPoint(event)]);
            }
            break;
        case 'curve':
            g.pressed = false;
            g.phase += 1;
            if (g.phase === 3) {
                this.gesture = null;
                this.preview(null);
                this.send(this.code(), g.points);
            }
            break;
        }
    }

    // Curve: after the ends, the pointer places the first control point, then the second.
    curveControl(g, p) {
        const [a, c1, , b] = g.points;
        g.points = g.phase === 1 ? [a, p, p, b] : [a, c1, p, b];
    }
}
