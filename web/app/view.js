// The board on screen: palette indices become colours on a 500 x 250 canvas, repainted from the
// board's dirty rectangle at most once per animation frame. The canvas keeps the board's own
// size; CSS scales it with square pixels.

// RGBA words (little-endian: r in the low byte) for every palette index.
export function paletteWords(palette) {
    const words = new Uint32Array(256);
    for (let i = 0; i < 256; i++) {
        words[i] = (0xff000000 | (palette[3 * i + 2] << 16) | (palette[3 * i + 1] << 8) | palette[3 * i]) >>> 0;
    }
    return words;
}

// CSS colour of one palette index.
export function cssColour(palette, index) {
    const hex = (v) => v.toString(16).padStart(2, '0');
    return `#${hex(palette[3 * index])}${hex(palette[3 * index + 1])}${hex(palette[3 * index + 2])}`;
}

export class BoardView {
    // canvas: the visible board; preview: an object with draw(ctx) for the overlay, or null.
    constructor(canvas, overlay, palette, win = globalThis) {
        this.canvas = canvas;
        this.overlay = overlay;
        this.context = canvas.getContext('2d', { alpha: false });
        this.overlayContext = overlay.getContext('2d');
        this.words = paletteWords(palette);
        this.image = this.context.createImageData(canvas.width, canvas.height);
        this.pixelWords = new Uint32Array(this.image.data.buffer);
        this.board = null;
        this.preview = null;
        this.repaintAll = true;
        this.frameRequested = false;
        this.win = win;
        this.afterPaint = null;  // called once after the next paint of the board, then cleared
        this.onFrame = () => this.paint();
    }

    // Shows another board (a new connection brings a new one).
    attach(board) {
        this.board = board;
        this.repaintAll = true;
        this.schedule();
    }

    // The preview layer changed.
    setPreview(preview) {
        this.preview = preview;
        this.schedule();
    }

    // Something changed; paint at the next frame. Any number of calls make one paint.
    schedule(all = false) {
        if (all) {
            this.repaintAll = true;
        }
        if (!this.frameRequested) {
            this.frameRequested = true;
            this.win.requestAnimationFrame(this.onFrame);
        }
    }

    paint() {
        this.frameRequested = false;
        const board = this.board;
        if (board) {
            const dirty = board.takeDirty();
            if (this.repaintAll) {
                this.repaintAll = false;
                this.copy(board.pixels, 0, 0, board.width, board.height);
            } else if (dirty) {
                this.copy(board.pixels, dirty.x, dirty.y, dirty.w, dirty.h);
            }
        }
        if (this.preview && this.preview.changed) {
            this.preview.paint(this.overlayContext);
        }
        const after = this.afterPaint;
        if (after && board) {
            this.afterPaint = null;
            after();
        }
    }

    copy(pixels, x, y, w, h) {
        const width = this.canvas.width;
        const words = this.words;
        const out = this.pixelWords;
        for (let row = y; row < y + h; row++) {
            let i = row * width + x;
            const end = i + w;
            for (; i < end; i++) {
                out[i] = words[pixels[i]];
            }
        }
        this.context.putImageData(this.image, 0, 0, x, y, w, h);
    }

    // The board as a PNG blob, at its own size.
    toPng() {
        return new Promise((resolve) => this.canvas.toBlob(resolve, 'image/png'));
    }

    // Board coordinates of a pointer event, unclipped (a stroke may leave the board).
    boardPoint(event) {
        const box = this.canvas.getBoundingClientRect();
        const x = Math.floor(((event.clientX - box.left) * this.canvas.width) / box.width);
        const y = Math.floor(((event.clientY - box.top) * this.canvas.height) / box.height);
        const limit = 32767;  // the wire carries -32767..32767
        return [Math.max(-limit, Math.min(limit, x)), Math.max(-limit, Math.min(limit, y))];
    }
}
