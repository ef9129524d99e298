// Pages that draw together on the real server through websockify, in one story: two draw, a
// third joins while drawing goes on, the board fills up, everybody leaves and the server keeps
// the picture. The steps share one server and browser and run in order.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
    BoardServer, Gateway, closeAll, TEMPLATE, WIDTH, HEIGHT, artifactPath, boardPixels, click, countDifferent, decodeBitmap, decodePng,
    drag, freePort, launchBrowser, openBoard, rgbAt, rgbaToRgb, statusText, waitForSamePicture,
    waitForState, waitUntil,
} from './harness.mjs';

const WHITE = [255, 255, 255];
const BLACK = [0, 0, 0];
const RED = [255, 0, 0];  // palette index 4
const BLUE = [0, 0, 255];  // palette index 12

const is = (pixels, x, y, rgb) => rgbAt(pixels, x, y).every((v, i) => v === rgb[i]);

describe('pages drawing on one board', () => {
    let server;
    let gateway;
    let browser;
    const pages = {};
    let picture;  // the board as the first two pages agreed on it

    before(async () => {
        const port = await freePort();
        server = await BoardServer.start({ port, args: ['-b'] });
        gateway = await Gateway.start(port);
        browser = await launchBrowser();
    });

    after(() => closeAll({ browser, gateway, server }));

    async function joinBoard(name) {
        const page = await openBoard(browser.context, gateway.url);
        pages[name] = page;
        await waitForState(page, 'member');
        return page;
    }

    it('two pages draw with the mouse and end with identical pixels', async () => {
        const a = await joinBoard('a');
        const b = await joinBoard('b');

        // a: a black freehand stroke, right then down.
        await drag(a, [[40, 40], [200, 40], [200, 120]]);
        // b: picks red from the palette and draws a rectangle outline.
        await b.locator('#palette .cell[data-index="4"]').click();
        await b.keyboard.press('r');
        await drag(b, [[260, 60], [420, 200]]);
        // a: a filled blue oval with the keyboard's Shift+O.
        await a.locator('#palette .cell[data-index="12"]').click();
        await a.keyboard.press('Shift+O');
        await drag(a, [[60, 150], [180, 230]]);

        picture = await waitForSamePicture([a, b], (p) =>
            is(p, 120, 40, BLACK) && is(p, 200, 120, BLACK) &&  // the stroke, to its last segment's end
            is(p, 260, 130, RED) && is(p, 340, 200, RED) && is(p, 420, 100, RED) &&  // the outline
            is(p, 340, 130, WHITE) &&  // inside the outline
            is(p, 120, 190, BLUE) && is(p, 62, 152, WHITE),  // the oval's middle; its box's corner
        'both pages show the stroke, the outline and the oval');
        assert.deepEqual(a.problems.concat(b.problems), []);

        await a.screenshot({ path: artifactPath('board.png') });

        // Save PNG gives the picture at the board's own size.
        const [download] = await Promise.all([b.waitForEvent('download'), b.locator('#save').click()]);
        assert.match(download.suggestedFilename(), /^board-\d{8}-\d{6}\.png$/);
        const png = decodePng(readFileSync(await download.path()));
        assert.deepEqual([png.width, png.height], [WIDTH, HEIGHT]);
        assert.ok(png.rgb.equals(rgbaToRgb(picture)), 'the saved PNG is the board');
    });

    it('a page that joins while others draw receives the same picture', async () => {
        const { a, b } = pages;
        // b draws while c joins: whatever the server drops during the hand-over is sent again.
        await Promise.all([joinBoard('c'), drag(b, [[20, 240], [480, 240]])]);
        const c = pages.c;
        const line = await waitForSamePicture([a, b, c], (p) => is(p, 20, 240, RED) && is(p, 250, 240, RED) && is(p, 480, 240, RED),
            'the three pages agree, the new line included');
        const changed = countDifferent(line, picture);
        assert.ok(changed > 0 && changed <= 461, `only the line was added (${changed} pixels changed)`);
        picture = line;
        assert.equal(await c.locator('#member-count').textContent(), '3');
    });

    it('a fifth page finds the board full, and the members keep drawing', async () => {
        const d = await joinBoard('d');
        await waitUntil(async () => (await pages.a.locator('#member-count').textContent()) === '4', 'a counts four members');
        const e = await openBoard(browser.context, gateway.url);
        await waitForState(e, 'full');
        assert.equal(await statusText(e), 'Board full');
        assert.match(await e.locator('#notice-text').textContent(), /board is full/);
        await e.close();

        await d.keyboard.press('f');
        await click(d, [300, 130]);  // the white inside of the red outline, with d's black pen
        // a erases part of its first stroke: the eraser draws with a's background, white.
        await pages.a.keyboard.press('p');
        await pages.a.keyboard.press('e');
        await drag(pages.a, [[100, 40], [140, 40]]);
        picture = await waitForSamePicture([pages.a, pages.b, pages.c, d],
            (p) => is(p, 300, 130, BLACK) && is(p, 419, 199, BLACK) && is(p, 420, 100, RED) && is(p, 430, 130, WHITE) &&
                // The erased piece, to the end of its last segment (one member's commands keep their order).
                is(p, 100, 40, WHITE) && is(p, 140, 40, WHITE) && is(p, 99, 40, BLACK) && is(p, 141, 40, BLACK),
            'the fill stays inside the outline and the erased piece is gone, on every page');
    });

    it('the last page to leave hands the board to the server, which saves and keeps it', async () => {
        const { a, b, c, d } = pages;
        for (const page of [d, c, b]) {
            await page.close();
        }
        await waitUntil(async () => (await a.locator('#member-count').textContent()) === '1', 'a is the last member');
        const last = await boardPixels(a);
        assert.ok(last.equals(picture));
        await a.locator('#leave').click();
        await waitForState(a, 'closed');

        // With -b the server writes the picture it was handed as a bitmap.
        const whole = statSync(TEMPLATE).size + WIDTH * HEIGHT;
        const file = await waitUntil(() => {
            const name = readdirSync(server.workDir).find((f) => /^\d{14}(_\d)?\.bmp$/.test(f));
            return name && statSync(join(server.workDir, name)).size >= whole ? join(server.workDir, name) : null;
        }, 'the snapshot');
        const bitmap = decodeBitmap(readFileSync(file));
        assert.equal(bitmap.width, WIDTH);
        assert.equal(bitmap.height, HEIGHT);
        assert.ok(bitmap.rgb.equals(rgbaToRgb(last)), 'the snapshot shows what the page showed');

        // A newcomer on the empty board gets the picture the server kept.
        const f = await joinBoard('f');
        await waitForSamePicture([f], (p) => p.equals(last), 'the newcomer sees the kept board');
    });

    it('clearing the board asks first', async () => {
        const { f } = pages;
        const kept = await boardPixels(f);
        await f.keyboard.press('Shift+Delete');
        await f.getByRole('button', { name: 'Keep it' }).click();
        // A dot after "Keep it": the relay keeps order, so a clear sent by it would come first.
        await f.keyboard.press('d');
        await click(f, [250, 5]);
        await waitForSamePicture([f], (p) => is(p, 250, 5, BLACK) && countDifferent(p, kept) === 1, 'the board kept, with the dot');

        await f.locator('#clear').click();
        await f.getByRole('button', { name: 'Clear', exact: true }).click();
        await waitForSamePicture([f], (p) => p.every((v) => v === 255), 'a blank board');
    });
});
