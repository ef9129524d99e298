// Time from opening the page to a drawn, usable board, through websockify, in Debian's Chromium.
// The page marks 'board-drawn' (User Timing) after the first paint of the joined board; its
// time is measured from the navigation's start. Two boards: an empty one whose picture the
// server holds, and one with a member present, which hands its picture over (REQ_IMG).
// Each open is a fresh browser context (cold cache) unless --warm. The yardstick beside it is
// yardstick.html: one inline script that greets and counts the join's bytes, through the same
// gateway and server.
//
//   node web/bench/page_open_bench.mjs [--runs N] [--warm] [--server build/main]
import { loadavg } from 'node:os';
import { chromium } from 'playwright-core';
import {
    BoardServer, CHROMIUM, Gateway, drag, freePort, openBoard, waitForState,
} from '../test/browser/harness.mjs';
import { format, machine, summarize } from './stats.js';

const args = process.argv.slice(2);
const option = (name, fallback) => {
    const i = args.indexOf(name);
    return i >= 0 ? args[i + 1] : fallback;
};
const RUNS = Number(option('--runs', 25));
const WARM = args.includes('--warm');
if (option('--server')) {
    process.env.BOARD_SERVER = option('--server');
}

const fmt = (samples) => format(summarize(samples), 'ms');

// Draws a busy picture so the hand-over carries real data: lines and filled shapes.
async function drawSomething(page) {
    for (let i = 0; i < 12; i++) {
        await page.keyboard.press(i % 3 === 0 ? 'Shift+O' : i % 3 === 1 ? 'Shift+R' : 'l');
        await page.locator(`#palette .cell[data-index="${(i * 37) % 256}"]`).click();
        await drag(page, [[20 + i * 38, 10 + (i % 4) * 50], [60 + i * 35, 60 + (i % 5) * 40]]);
    }
}

// Opens `path` RUNS times; returns the times of the given User Timing marks.
async function openTimes(browser, url, context0, marks) {
    const times = Object.fromEntries(marks.map((m) => [m, []]));
    for (let run = 0; run < RUNS; run++) {
        const context = WARM ? context0 : await browser.newContext({ viewport: { width: 1280, height: 720 } });
        const page = await context.newPage();
        await page.goto(url);
        const last = marks.at(-1);
        await page.waitForFunction((name) => performance.getEntriesByName(name).length > 0, last);
        const at = await page.evaluate((names) => names.map((n) => performance.getEntriesByName(n)[0].startTime), marks);
        marks.forEach((m, i) => times[m].push(at[i]));
        await page.close({ runBeforeUnload: true });
        if (!WARM) {
            await context.close();
        }
    }
    return times;
}

async function measure(browser, gatewayUrl, context) {
    const board = await openTimes(browser, gatewayUrl, context, ['board-joined', 'board-drawn']);
    const floor = await openTimes(browser, `${gatewayUrl}bench/yardstick.html`, context, ['joined']);
    const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
    console.log(`  page joined      ${fmt(board['board-joined'])}`);
    console.log(`  page drawn       ${fmt(board['board-drawn'])}`);
    console.log(`  yardstick joined ${fmt(floor.joined)}`);
    console.log(`  drawn / yardstick (medians) ${(median(board['board-drawn']) / median(floor.joined)).toFixed(2)}`);
}

const port = await freePort();
const server = await BoardServer.start({ port });
const gateway = await Gateway.start(port);
const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
    const shared = await browser.newContext({ viewport: { width: 1280, height: 720 } });
    // A drawn board, held by the server after its last member left.
    const artist = await openBoard(shared, gateway.url);
    await waitForState(artist, 'member');
    await drawSomething(artist);
    await artist.locator('#leave').click();
    await waitForState(artist, 'closed');
    await artist.close();

    console.log(`machine: ${machine()}; Chromium ${browser.version()}; ${WARM ? 'warm' : 'cold'} cache; load average ${loadavg()[0].toFixed(1)}`);
    console.log('empty board, picture held by the server:');
    await measure(browser, gateway.url, shared);

    const member = await openBoard(shared, gateway.url);
    await waitForState(member, 'member');
    console.log('one member present, picture handed over:');
    await measure(browser, gateway.url, shared);
    await member.close();
} finally {
    await browser.close();
    await gateway.stop();
    await server.stop();
    server.remove();
}
