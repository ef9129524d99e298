// One board connection after another: opens a BoardClient, tells the page what happens in words
// a person understands, and joins again after a lost connection (waiting longer each time).
import { BoardClient } from '../core/protocol.js';

const RETRY_DELAYS_MS = [1000, 2000, 4000, 8000, 10000];

// The WebSocket address of the board: the gateway that served the page, unless the address
// names another with ?board=host:port.
export function boardUrl(location) {
    const named = new URLSearchParams(location.search).get('board');
    const secure = location.protocol === 'https:';
    const host = named || location.host;
    return `${secure ? 'wss' : 'ws'}://${host}/websockify`;
}

// What a state means to the person at the page. `attempt` tells what this connection reached.
export function describe(state, attempt, where) {
    switch (state) {
    case 'connecting':
        return { text: 'Connecting…', tone: 'busy' };
    case 'joining':
        return { text: 'Joining the board…', tone: 'busy' };
    case 'member':
        return { text: 'On the board', tone: 'good' };
    case 'full':
        return {
            text: 'Board full', tone: 'bad',
            notice: 'The board is full: four people are drawing. Try again when someone leaves.',
        };
    case 'closed':
        return { text: 'Left', tone: 'idle', notice: 'You left the board.' };
    case 'lost':
    default:
        if (!attempt.opened) {
            return {
                text: 'No gateway', tone: 'bad',
                notice: `Cannot reach the board's gateway at ${where}.`,
            };
        }
        if (!attempt.received) {
            return {
                text: 'No server', tone: 'bad',
                notice: `The board server is not there: the gateway at ${where} answered, but no server behind it.`,
            };
        }
        return {
            text: 'Connection lost', tone: 'bad',
            notice: attempt.joined ? 'Connection lost. The board will come back as it is when you join again.'
                : 'Connection lost while joining.',
        };
    }
}

export class Connection extends EventTarget {
    // options.WebSocket: the socket class (the browser's by default).
    constructor(url, { WebSocket = globalThis.WebSocket, setTimer = setTimeout, clearTimer = clearTimeout } = {}) {
        super();
        this.url = url;
        this.where = new URL(url.replace(/^ws/, 'http')).host;
        this.BaseSocket = WebSocket;
        this.setTimer = setTimer;
        this.clearTimer = clearTimer;
        this.client = null;
        this.attempt = null;
        this.failures = 0;
        this.retryTimer = null;
        this.retryAt = 0;
    }

    // Opens a new connection (closing the old one first).
    open() {
        this.cancelRetry();
        if (this.client) {
            this.client.leave();
        }
        const attempt = { opened: false, received: false, joined: false };
        this.attempt = attempt;
        const Base = this.BaseSocket;
        // Notes what the socket reached, to tell a missing gateway from a missing server.
        class TrackedSocket extends Base {
            constructor(...args) {
                super(...args);
                this.addEventListener('open', () => { attempt.opened = true; });
                this.addEventListener('message', () => { attempt.received = true; });
            }
        }
        const client = new BoardClient(this.url, { WebSocket: TrackedSocket });
        this.client = client;
        client.addEventListener('state', (e) => this.onState(client, e.detail));
        this.dispatchEvent(new CustomEvent('client', { detail: { client } }));
        client.connect();
    }

    // Leaves the board for good (until open() again).
    leave() {
        this.cancelRetry();
        if (this.client) {
            this.client.leave();
        }
    }

    onState(client, { state, reason }) {
        if (client !== this.client) {
            return;
        }
        if (state === 'member') {
            this.attempt.joined = true;
            this.failures = 0;
        }
        const described = describe(state, this.attempt, this.where);
        let retryIn = 0;
        if (state === 'lost') {
            retryIn = RETRY_DELAYS_MS[Math.min(this.failures, RETRY_DELAYS_MS.length - 1)];
            this.failures += 1;
            this.retryAt = Date.now() + retryIn;
            this.retryTimer = this.setTimer(() => this.open(), retryIn);
        }
        this.dispatchEvent(new CustomEvent('status', { detail: { state, reason, retryIn, ...described } }));
    }

    cancelRetry() {
        if (this.retryTimer !== null) {
            this.clearTimer(this.retryTimer);
            this.retryTimer = null;
        }
    }
}
