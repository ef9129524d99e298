// The WebSocket the page gives its board client. After CUT it lets the server end the
// connection instead of closing first: websockify drops whatever data reaches it in the same
// read as the browser's close frame, and with it the CUT and the last member's picture.
import { CUT } from '../core/wire.js';

const CLOSE_ANYWAY_MS = 10000;  // the server closes at once after CUT and its picture

export function gatewaySocket(Base, setTimer = setTimeout, clearTimer = clearTimeout) {
    return class GatewaySocket extends Base {
        send(data) {
            const bytes = data instanceof ArrayBuffer ? new Uint8Array(data) : data;
            this.lastSentByte = bytes.length > 0 ? bytes[0] : -1;
            super.send(data);
        }

        close(...args) {
            if (this.readyState === Base.OPEN && this.lastSentByte === CUT) {
                const timer = setTimer(() => super.close(...args), CLOSE_ANYWAY_MS);
                this.addEventListener('close', () => clearTimer(timer));
                return;
            }
            super.close(...args);
        }
    };
}
