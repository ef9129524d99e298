// The launcher: start.sh runs the server and the gateway together, and they stop together.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { connect, createServer } from 'node:net';
import { dirname, resolve } from 'node:path';
import { after, describe, it } from 'node:test';
import { SERVER, WEB_DIR, freePort, waitUntil } from './harness.mjs';

const START = resolve(WEB_DIR, '../start.sh');
const BUILD = dirname(SERVER);

const started = [];  // launcher process groups, ended after the tests whatever happened

function listening(port) {
    return new Promise((done) => {
        const socket = connect(port, '127.0.0.1');
        socket.once('connect', () => { socket.destroy(); done(true); });
        socket.once('error', () => done(false));
    });
}

// Starts the launcher in its own process group (as a terminal would run it) and waits for the
// page at the address it prints.
async function launch(extra = []) {
    const gatewayPort = await freePort();
    const serverPort = await freePort();
    const child = spawn(START, ['--gateway', `127.0.0.1:${gatewayPort}`, '--build', BUILD, '-p', String(serverPort), ...extra], {
        stdio: ['pipe', 'pipe', 'pipe'], detached: true,
    });
    started.push(child);
    const run = { child, gatewayPort, serverPort, output: '' };
    child.stdout.on('data', (c) => { run.output += c.toString('latin1'); });
    child.stderr.on('data', (c) => { run.output += c.toString('latin1'); });
    run.ended = new Promise((done) => child.once('exit', (code, signal) => {
        run.exit = code ?? signal;
        done(run.exit);
    }));
    return run;
}

async function pageServed(run) {
    await waitUntil(() => {
        if (run.exit !== undefined) {
            throw new Error(`the launcher ended with ${run.exit}: ${run.output}`);
        }
        return run.output.includes(`Open http://127.0.0.1:${run.gatewayPort}/`);
    }, 'the address printed');
    const res = await fetch(`http://127.0.0.1:${run.gatewayPort}/`);
    assert.equal(res.status, 200);
    assert.match(await res.text(), /<canvas id="board"/);
    await waitUntil(() => listening(run.serverPort), 'the server listens');
}

async function bothGone(run) {
    assert.equal(await listening(run.gatewayPort), false, 'the gateway is gone');
    assert.equal(await listening(run.serverPort), false, 'the server is gone');
}

describe('start.sh', () => {
    after(() => {
        for (const child of started) {
            try {
                process.kill(-child.pid, 'SIGTERM');
            } catch {
                // ended
            }
        }
    });

    it('serves the page, and 0 on the console stops the server and the gateway', async () => {
        const run = await launch();
        await pageServed(run);
        run.child.stdin.write('0\n');
        assert.equal(await run.ended, 0, run.output);
        await bothGone(run);
    });

    it('Ctrl-C stops the server in order, and the gateway with it', async () => {
        const run = await launch();
        await pageServed(run);
        process.kill(-run.child.pid, 'SIGINT');
        assert.equal(await run.ended, 0, run.output);
        await bothGone(run);
    });

    it('a gateway port already taken ends with 1 and leaves no server running', async () => {
        const taken = createServer();
        await new Promise((done) => taken.listen(0, '127.0.0.1', done));
        const gatewayPort = taken.address().port;
        const serverPort = await freePort();
        const child = spawn(START, ['--gateway', `127.0.0.1:${gatewayPort}`, '--build', BUILD, '-p', String(serverPort)], {
            stdio: ['pipe', 'pipe', 'pipe'], detached: true,
        });
        started.push(child);
        let output = '';
        child.stderr.on('data', (c) => { output += c; });
        const code = await new Promise((done) => child.once('exit', (c) => done(c)));
        taken.close();
        assert.equal(code, 1, output);
        assert.match(output, /The gateway did not start/);
        assert.equal(await listening(serverPort), false);
    });
});
