// What the page tells a person when the gateway or the server is not there or goes away, and
// that it joins again on its own once the server is back.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import {
    BoardServer, Gateway, closeAll, drag, freePort, launchBrowser, openBoard, rgbAt, statusText, touchDrag,
    waitForSamePicture, waitForState,
} from './harness.mjs';

describe('connection trouble', () => {
    let browser;
    let gateway;
    let server;
    let serverPort;

    before(async () => {
        serverPort = await freePort();
        gateway = await Gateway.start(serverPort);
        browser = await launchBrowser();
    });

    after(() => closeAll({ browser, gateway, server }));

    it('names a gateway that does not answer', async () => {
        const nobody = await freePort();
        const page = await openBoard(browser.context, `${gateway.url}?board=127.0.0.1:${nobody}`);
        await waitForState(page, 'lost');
        assert.equal(await statusText(page), 'No gateway');
        assert.match(await page.locator('#notice-text').textContent(), new RegExp(`gateway at 127\\.0\\.0\\.1:${nobody}`));
        await page.close();
    });

    it('says the server is not there, and joins once it starts', async () => {
        const page = await openBoard(browser.context, gateway.url);
        await waitForState(page, 'lost');
        assert.equal(await statusText(page), 'No server');
        assert.match(await page.locator('#notice-text').textContent(), /server is not there/);

        server = await BoardServer.start({ port: serverPort });
        await waitForState(page, 'member');
        assert.equal(await page.locator('#notice').isHidden(), true);

        await drag(page, [[100, 100], [300, 100]]);
        await waitForSamePicture([page], (p) => rgbAt(p, 200, 100).every((v) => v === 0), 'the line is drawn');

        // The server stops: the page says so, and comes back when the server does.
        await server.stop();
        await waitForState(page, 'lost');
        assert.equal(await statusText(page), 'Connection lost');
        assert.match(await page.locator('#notice-text').textContent(), /Connection lost/);

        server = await BoardServer.start({ port: serverPort, workDir: server.workDir });
        await waitForState(page, 'member');
        // A new server holds a blank board; the page shows the board as it is.
        await waitForSamePicture([page], (p) => p.every((v) => v === 255), 'the blank board of the new server');
        // Drawing works again, this time with a finger.
        await touchDrag(page, [[100, 200], [300, 200]]);
        await waitForSamePicture([page], (p) => rgbAt(p, 200, 200).every((v) => v === 0) && rgbAt(p, 300, 200).every((v) => v === 0),
            'the touch stroke is drawn');
        assert.deepEqual(page.problems, []);
    });
});
