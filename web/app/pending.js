// Own drawing between sending and the server's echo. The board is drawn only from echoes, so
// every member applies one order; until then the strokes show on the overlay, drawn with the
// same rasterizer. The relay keeps each member's order, so an echo that overtakes older
// strokes means the server dropped those (it does while a newcomer receives the picture):
// they are sent again.

const RESEND_AFTER_MS = 5000;  // no echo by then: the stroke was dropped, or the link is slow
const MAX_SENDS = 3;

function samePoints(a, b) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) {
        return false;
    }
    return a.every((p, i) => p[0] === b[i][0] && p[1] === b[i][1]);
}

export class PendingStrokes {
    // draw(target, code, pen, points) -> dirty rectangle or null: the core's rasterizer.
    // colourOf(code, pen) -> the one palette index the command draws with.
    constructor({ width, height, words, draw, colourOf, now = () => performance.now() }) {
        this.width = width;
        this.height = height;
        this.words = words;
        this.draw = draw;
        this.colourOf = colourOf;
        this.now = now;
        this.strokes = [];  // {code, pen, points, sentAt, sends}, oldest first
        this.drag = null;  // the shape being dragged: shown, not yet sent
        this.scratch = { pixels: new Uint8Array(width * height), width, height };
        this.blank = -1;  // the value every scratch pixel holds between strokes
        this.rgba = new Uint32Array(width * height);
        this.image = null;
        this.changed = false;
        this.redrawAll = false;
        this.dirty = null;
    }

    // A stroke just sent.
    add(code, pen, points) {
        const stroke = { code, pen: { ...pen }, points, sentAt: this.now(), sends: 1 };
        this.strokes.push(stroke);
        this.render(stroke);
    }

    // The shape under the pointer (not sent yet), or null.
    setDrag(code, pen, points) {
        this.drag = code === null ? null : { code, pen: { ...pen }, points };
        this.redrawAll = true;
        this.changed = true;
    }

    // An own command came back from the server. Returns the strokes to send again.
    echoed(code, points) {
        const k = this.strokes.findIndex((s) => s.code === code && samePoints(s.points, points));
        if (k < 0) {
            return [];
        }
        const dropped = this.strokes.splice(0, k + 1);
        dropped.pop();
        this.redrawAll = true;
        this.changed = true;
        return this.requeue(dropped);
    }

    // Strokes whose echo is overdue, to send again (or given up after MAX_SENDS).
    overdue() {
        const now = this.now();
        const late = this.strokes.filter((s) => now - s.sentAt > RESEND_AFTER_MS);
        if (late.length === 0) {
            return [];
        }
        this.strokes = this.strokes.filter((s) => now - s.sentAt <= RESEND_AFTER_MS);
        this.redrawAll = true;
        this.changed = true;
        return this.requeue(late);
    }

    requeue(strokes) {
        const again = strokes.filter((s) => s.sends < MAX_SENDS);
        for (const s of again) {
            s.sends += 1;
            s.sentAt = this.now();
            this.strokes.push(s);
        }
        return again;
    }

    // Forget everything (the connection that would have echoed is gone).
    clear() {
        this.strokes = [];
        this.drag = null;
        this.redrawAll = true;
        this.changed = true;
    }

    get size() {
        return this.strokes.length;
    }

    // Draws one stroke onto the overlay pixels: into the scratch buffer, whose untouched
    // pixels hold a value other than the stroke's colour, then copies what changed.
    render(stroke) {
        const colour = this.colourOf(stroke.code, stroke.pen);
        const blank = (colour + 1) & 0xff;
        if (blank !== this.blank) {
            this.scratch.pixels.fill(blank);
            this.blank = blank;
        }
        const rect = this.draw(this.scratch, stroke.code, stroke.pen, stroke.points);
        if (!rect) {
            return;
        }
        const px = this.scratch.pixels;
        const word = this.words[colour];
        for (let y = rect.y; y < rect.y + rect.h; y++) {
            for (let i = y * this.width + rect.x, end = i + rect.w; i < end; i++) {
                if (px[i] !== blank) {
                    this.rgba[i] = word;
                    px[i] = blank;
                }
            }
        }
        this.dirty = unite(this.dirty, rect);
        this.changed = true;
    }

    // Puts the overlay on its canvas context; called once per frame by the view.
    paint(context) {
        if (!this.image) {
            this.image = context.createImageData(this.width, this.height);
            this.rgba = new Uint32Array(this.image.data.buffer);
            this.redrawAll = true;
        }
        if (this.redrawAll) {
            this.redrawAll = false;
            this.rgba.fill(0);
            for (const s of this.strokes) {
                this.render(s);
            }
            if (this.drag) {
                this.render(this.drag);
            }
            context.putImageData(this.image, 0, 0);
        } else if (this.dirty) {
            const d = this.dirty;
            context.putImageData(this.image, 0, 0, d.x, d.y, d.w, d.h);
        }
        this.dirty = null;
        this.changed = false;
    }
}

function unite(a, b) {
    if (!a) {
        return { ...b };
    }
    const x = Math.min(a.x, b.x);
    const y = Math.min(a.y, b.y);
    return { x, y, w: Math.max(a.x + a.w, b.x + b.w) - x, h: Math.max(a.y + a.h, b.y + b.h) - y };
}
