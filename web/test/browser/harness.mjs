// The pieces a browser test stands on: this build's server and websockify on free ports, Debian's
// Chromium driven by playwright-core, and helpers that act on the page as a person would and
// read what it shows. Every wait has a deadline; nothing sleeps.
import { spawn } from 'node:child_process';
import { copyFileSync, mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { inflateSync } from 'node:zlib';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = fileURLToPath(new URL('.', import.meta.url));
export const WEB_DIR = process.env.BOARD_WEB ?? resolve(here, '../..');
export const SERVER = process.env.BOARD_SERVER ?? resolve(WEB_DIR, '../build/main');
export const TEMPLATE = process.env.BOARD_TEMPLATE ?? resolve(SERVER, '../template.bmp');
export const ARTIFACTS = process.env.BOARD_ARTIFACTS ?? resolve(SERVER, '../browser-artifacts');
export const CHROMIUM = process.env.BOARD_CHROMIUM ?? '/usr/bin/chromium';

// Generous for a sanitized server on a loaded two-core machine; a failure still shows within it.
export const DEADLINE_MS = 30000;

export const WIDTH = 500;
export const HEIGHT = 250;

// A port on which nothing listened a moment ago.
export function freePort() {
    return new Promise((done, fail) => {
        const probe = createServer();
        probe.once('error', fail);
        probe.listen(0, '127.0.0.1', () => {
            const { port } = probe.address();
            probe.close(() => done(port));
        });
    });
}

// Resolves once `test()` holds for the collected text, rejects at the deadline or when the
// process ends first.
function watchOutput(child, stream, test, what) {
    return new Promise((done, fail) => {
        let text = '';
        const timer = setTimeout(() => finish(new Error(`${what}: not seen within ${DEADLINE_MS} ms; output so far: ${JSON.stringify(text.slice(-400))}`)), DEADLINE_MS);
        const onData = (chunk) => {
            text += chunk.toString('latin1');
            if (test(text)) {
                finish(null);
            }
        };
        const onExit = (code, signal) => finish(new Error(`${what}: the process ended first (${code ?? signal}); output: ${JSON.stringify(text.slice(-400))}`));
        function finish(error) {
            clearTimeout(timer);
            stream.off('data', onData);
            child.off('exit', onExit);
            if (error) {
                fail(error);
            } else {
                done();
            }
        }
        stream.on('data', onData);
        child.on('exit', onExit);
    });
}

class Child {
    constructor(child) {
        this.child = child;
        this.exited = new Promise((done) => child.once('exit', (code, signal) => done({ code, signal })));
    }

    get running() {
        return this.child.exitCode === null && this.child.signalCode === null;
    }

    // Ends the process and everything it started (its own process group).
    async stop(signal = 'SIGTERM') {
        if (this.running) {
            try {
                process.kill(-this.child.pid, signal);
            } catch {
                // already gone
            }
        }
        return this.exited;
    }
}

// The board server in a fresh working directory that holds the snapshot template.
export class BoardServer extends Child {
    static async start({ port, args = [], workDir } = {}) {
        const dir = workDir ?? mkdtempSync(join(tmpdir(), 'board-server-'));
        copyFileSync(TEMPLATE, join(dir, 'template.bmp'));
        const child = spawn(SERVER, [...args, '-p', String(port)], {
            cwd: dir, stdio: ['pipe', 'pipe', 'pipe'], detached: true,
        });
        const server = new BoardServer(child);
        server.port = port;
        server.workDir = dir;
        server.output = '';
        child.stdout.on('data', (c) => { server.output += c.toString('latin1'); });
        child.stderr.on('data', (c) => { server.output += c.toString('latin1'); });
        // The banner names the port once the server listens ("<port>番で待機" in Shift-JIS).
        const listening = `\n${port}\x94\xd4`;
        await watchOutput(child, child.stdout, () => server.output.includes(listening), `server on port ${port}`);
        return server;
    }

    async stop() {
        const ended = await super.stop('SIGTERM');
        if (ended.code !== 0) {
            throw new Error(`server ended with ${ended.code ?? ended.signal}: ${this.output.slice(-400)}`);
        }
        return ended;
    }

    remove() {
        rmSync(this.workDir, { recursive: true, force: true });
    }
}

// websockify serving the page and carrying WebSocket frames to the server's port.
export class Gateway extends Child {
    static async start(serverPort) {
        for (let tries = 0; ; tries++) {
            const port = await freePort();
            const child = spawn('websockify', ['--web', WEB_DIR, `127.0.0.1:${port}`, `127.0.0.1:${serverPort}`], {
                stdio: ['ignore', 'pipe', 'pipe'], detached: true,
            });
            const gateway = new Gateway(child);
            gateway.port = port;
            gateway.log = '';
            child.stdout.on('data', (c) => { gateway.log += c; });
            child.stderr.on('data', (c) => { gateway.log += c; });
            try {
                await waitUntil(async () => (await pageAnswers(port)) || !gateway.running, `gateway on port ${port}`);
            } catch (error) {
                await gateway.stop();
                throw error;
            }
            if (gateway.running) {
                gateway.url = `http://127.0.0.1:${port}/`;
                return gateway;
            }
            if (tries >= 3) {
                throw new Error(`websockify did not start: ${gateway.log}`);
            }
        }
    }
}

async function pageAnswers(port) {
    try {
        const res = await fetch(`http://127.0.0.1:${port}/index.html`);
        return res.ok;
    } catch {
        return false;
    }
}

// Polls `check` (sync or async) until it gives a true value; fails at the deadline.
export async function waitUntil(check, what, deadline = DEADLINE_MS) {
    const end = Date.now() + deadline;
    for (;;) {
        const value = await check();
        if (value) {
            return value;
        }
        if (Date.now() > end) {
            throw new Error(`${what}: not reached within ${deadline} ms`);
        }
        await new Promise((r) => setTimeout(r, 25));
    }
}

export async function launchBrowser() {
    const profile = mkdtempSync(join(tmpdir(), 'board-chromium-'));
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: CHROMIUM,
        headless: true,
        viewport: { width: 1280, height: 720 },
        args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
            '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    context.setDefaultTimeout(DEADLINE_MS);
    const close = async () => {
        await context.close();
        rmSync(profile, { recursive: true, force: true });
    };
    return { context, close };
}

// Ends whatever of a test's browser, gateway and server was started.
export async function closeAll({ browser, gateway, server }) {
    await browser?.close();
    await gateway?.stop();
    if (server?.running) {
        await server.stop();
    }
    server?.remove();
}

export function artifactPath(name) {
    mkdirSync(ARTIFACTS, { recursive: true });
    return join(ARTIFACTS, name);
}

// ---- the page, as a person meets it ----------------------------------------------------------

export async function openBoard(context, url) {
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(e.message));
    page.problems = problems;
    await page.goto(url);
    return page;
}

export async function waitForState(page, state) {
    await page.locator(`#status[data-state="${state}"]`).waitFor();
}

export async function statusText(page) {
    return page.locator('#status-text').textContent();
}

// Drags with the mouse from one board pixel to the next, through every point given.
export async function drag(page, points) {
    const box = await page.locator('#overlay').boundingBox();
    const at = ([x, y]) => [box.x + ((x + 0.5) * box.width) / WIDTH, box.y + ((y + 0.5) * box.height) / HEIGHT];
    await page.mouse.move(...at(points[0]));
    await page.mouse.down();
    for (const p of points.slice(1)) {
        await page.mouse.move(...at(p), { steps: 8 });
    }
    await page.mouse.up();
}

// The same with a finger on a touch screen.
export async function touchDrag(page, points) {
    const box = await page.locator('#overlay').boundingBox();
    const at = ([x, y]) => ({ x: box.x + ((x + 0.5) * box.width) / WIDTH, y: box.y + ((y + 0.5) * box.height) / HEIGHT });
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 1 });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [at(points[0])] });
    for (let i = 1; i < points.length; i++) {
        const [x0, y0] = points[i - 1];
        const [x1, y1] = points[i];
        for (let step = 1; step <= 8; step++) {
            const p = [x0 + ((x1 - x0) * step) / 8, y0 + ((y1 - y0) * step) / 8];
            await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [at(p)] });
        }
    }
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    await cdp.detach();
}

export async function click(page, point) {
    await drag(page, [point]);
}

// The board canvas as RGBA bytes, exactly as the page shows it (before scaling).
export async function boardPixels(page) {
    const base64 = await page.evaluate(() => {
        const canvas = document.getElementById('board');
        const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        let s = '';
        for (let i = 0; i < data.length; i += 0x8000) {
            s += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
        }
        return btoa(s);
    });
    return Buffer.from(base64, 'base64');
}

export function rgbAt(pixels, x, y) {
    const i = 4 * (y * WIDTH + x);
    return [pixels[i], pixels[i + 1], pixels[i + 2]];
}

// Waits until every page shows the same board and `check(pixels)` holds for it.
export async function waitForSamePicture(pages, check = () => true, what = 'the same picture') {
    let last = null;
    try {
        return await waitUntil(async () => {
            const all = await Promise.all(pages.map(boardPixels));
            last = all;
            const same = all.every((p) => p.equals(all[0]));
            return same && check(all[0]) ? all[0] : null;
        }, what);
    } catch (error) {
        if (last) {
            const differing = last.map((p) => countDifferent(p, last[0]));
            error.message += ` (pixels differing from the first page: ${differing.join(', ')})`;
        }
        throw error;
    }
}

export function countDifferent(a, b) {
    let n = 0;
    for (let i = 0; i < a.length; i += 4) {
        if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2]) {
            n++;
        }
    }
    return n;
}

// ---- files the server writes ------------------------------------------------------------------

// An 8-bit bitmap as RGB bytes, top row first: its own colour table applied to its pixels.
export function decodeBitmap(bytes) {
    const u32 = (o) => bytes.readUInt32LE(o);
    if (bytes.toString('latin1', 0, 2) !== 'BM') {
        throw new Error('not a bitmap');
    }
    const dataOffset = u32(10);
    const headerSize = u32(14);
    const width = bytes.readInt32LE(18);
    const height = bytes.readInt32LE(22);
    const bits = bytes.readUInt16LE(28);
    if (bits !== 8) {
        throw new Error(`${bits} bits per pixel`);
    }
    const colours = u32(46) || 256;
    const table = 14 + headerSize;
    const rows = Math.abs(height);
    const stride = (width + 3) & ~3;
    const rgb = Buffer.alloc(width * rows * 3);
    for (let y = 0; y < rows; y++) {
        const fileRow = height > 0 ? rows - 1 - y : y;
        for (let x = 0; x < width; x++) {
            const index = bytes[dataOffset + fileRow * stride + x];
            if (index >= colours) {
                throw new Error(`index ${index} outside the colour table`);
            }
            const c = table + 4 * index;
            rgb.set([bytes[c + 2], bytes[c + 1], bytes[c]], 3 * (y * width + x));
        }
    }
    return { width, height: rows, rgb };
}

export function rgbaToRgb(rgba) {
    const rgb = Buffer.alloc((rgba.length / 4) * 3);
    for (let i = 0, j = 0; i < rgba.length; i += 4, j += 3) {
        rgb[j] = rgba[i];
        rgb[j + 1] = rgba[i + 1];
        rgb[j + 2] = rgba[i + 2];
    }
    return rgb;
}

// A PNG (8-bit RGB or RGBA, not interlaced) as RGB bytes, top row first.
export function decodePng(bytes) {
    if (!bytes.subarray(0, 8).equals(Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]))) {
        throw new Error('not a PNG');
    }
    let width = 0;
    let height = 0;
    let channels = 0;
    const data = [];
    for (let at = 8; at < bytes.length;) {
        const length = bytes.readUInt32BE(at);
        const type = bytes.toString('latin1', at + 4, at + 8);
        const body = bytes.subarray(at + 8, at + 8 + length);
        if (type === 'IHDR') {
            width = body.readUInt32BE(0);
            height = body.readUInt32BE(4);
            const [depth, colourType, , , interlace] = body.subarray(8, 13);
            channels = { 2: 3, 6: 4 }[colourType];
            if (depth !== 8 || !channels || interlace !== 0) {
                throw new Error(`PNG form ${depth}/${colourType}/${interlace} not read here`);
            }
        } else if (type === 'IDAT') {
            data.push(body);
        }
        at += 12 + length;
    }
    const raw = inflateSync(Buffer.concat(data));
    const stride = width * channels;
    const rows = Buffer.alloc(stride * height);
    for (let y = 0; y < height; y++) {
        const filter = raw[y * (stride + 1)];
        const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
        for (let i = 0; i < stride; i++) {
            const a = i >= channels ? rows[y * stride + i - channels] : 0;
            const b = y > 0 ? rows[(y - 1) * stride + i] : 0;
            const c = i >= channels && y > 0 ? rows[(y - 1) * stride + i - channels] : 0;
            const p = a + b - c;
            const pa = Math.abs(p - a);
            const pb = Math.abs(p - b);
            const pc = Math.abs(p - c);
            const predictor = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
            rows[y * stride + i] = (line[i] + predictor) & 0xff;
        }
    }
    const rgb = Buffer.alloc(width * height * 3);
    for (let i = 0, j = 0; i < rows.length; i += channels, j += 3) {
        rgb[j] = rows[i];
        rgb[j + 1] = rows[i + 1];
        rgb[j + 2] = rows[i + 2];
    }
    return { width, height, rgb };
}
