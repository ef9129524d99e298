// One board connection after another: opens a BoardClient, tells the page what happens in words
// a person understands, and joins again after a lost connection (waiting longer each time).
import { BoardClient } from '../core/protocol.js';
import { gatewaySocket } from './gateway_socket.js';

const RETRY_DELAYS_MS = [1000, 2000, 4000, 8000, 10000];

// The WebSocket address of the board: the gateway that served the page, unless the address
// names another with ?board=host:port.
export function boardUrl(location) {
    const named = new URLSearchParams(location.search).get('board');
    const secure = location.protocol === 'https:';
    const host = named || location.host;
    return `${secure ? 'wss' : 'ws'}://${host}/websockify`;
}

// What a state means to the person at the page; `reason` is the client's.
export function describe(state, reason, where) {
    switch (state) {
    case 'connecting':
        return { text: reason === 'resync' ? 'Catching up…' : 'Connecting…', tone: 'busy' };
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
        if (reason === 'unreachable') {
            return { text: 'No gateway', tone: 'bad', notice: `Cannot reach the board's gateway at ${where}.` };
        }
        if (reason === 'no-server') {
            return {
                text: 'No server', tone: 'bad',
                notice: `The board server is not there: the gateway at ${where} answered, but no server behind it.`,
            };
        }
        if (reason === 'join-failed') {
            return { text: 'Connection lost', tone: 'bad', notice: 'Connection lost while joining.' };
        }
        return {
            text: 'Connection lost', tone: 'bad',
            notice: 'Connection lost. When you join again, the board comes back as the server has it.',
        };
    }
}

export class Connection extends EventTarget {
    // options.WebSocket: the socket class (the browser's by default).
    constructor(url, {
        WebSocket = globalThis.WebSocket,
        setTimer = (run, ms) => setTimeout(run, ms),
        clearTimer = (timer) => clearTimeout(timer),
    } = {}) {
        super();
        this.url = url;
        this.where = new URL(url.replace(/^ws/, 'http')).host;
        this.WebSocket = gatewaySocket(WebSocket);
        this.setTimer = setTimer;
        this.clearTimer = clearTimer;
        this.client = null;
        this.failures = 0;
        this.retryTimer = null;
        this.lastTrouble = null;
    }

    // Opens a new connection (closing the old one first).
    open() {
        this.cancelRetry();
        const old = this.client;
        this.client = null;
        if (old) {
            old.leave();
        }
        const client = new BoardClient(this.url, { WebSocket: this.WebSocket });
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
            this.failures = 0;
        }
        const described = describe(state, reason, this.where);
        let retryIn = 0;
        if (state === 'lost') {
            retryIn = RETRY_DELAYS_MS[Math.min(this.failures, RETRY_DELAYS_MS.length - 1)];
            this.failures += 1;
            this.retryTimer = this.setTimer(() => this.open(), retryIn);
        }
        if (state === 'lost') {
            this.lastTrouble = described;
        }
        // While joining again after a loss the page keeps saying what went wrong.
        const trouble = (state === 'connecting' || state === 'joining') && this.failures > 0 ? this.lastTrouble : null;
        this.dispatchEvent(new CustomEvent('status', {
            detail: { state, reason, retryIn, ...described, notice: described.notice ?? (trouble && `${trouble.notice} Trying again…`) },
        }));
    }

    cancelRetry() {
        if (this.retryTimer !== null) {
            this.clearTimer(this.retryTimer);
            this.retryTimer = null;
        }
    }
}
