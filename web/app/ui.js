// The page: wires the board connection, the view, the tools and the panels together. Only this
// module touches the document; the core is only called and listened to.
import { PALETTE } from '../core/palette.js';
import { drawCommand } from '../core/raster.js';
import * as wire from '../core/wire.js';
import { BoardView, cssColour, paletteWords } from './view.js';
import { PendingStrokes } from './pending.js';
import { TOOLS, ToolController } from './tools.js';
import { Connection, boardUrl } from './connection.js';

const MAX_WIDTH = 32;
const PEN_RESEND_MS = 2000;  // an unanswered pen change is sent again after this long
const PEN_FIELDS = [
    ['width', wire.CNG_WIDTH],
    ['fore', wire.CNG_FORECOLOR],
    ['back', wire.CNG_BACKCOLOR],
];

// Eraser forms (odd codes below SET_BEZIER) draw with the background colour.
function colourOf(code, pen) {
    return code < wire.SET_BEZIER && code % 2 === 1 ? pen.back : pen.fore;
}

export function startApp(doc, location) {
    const $ = (id) => doc.getElementById(id);
    const win = doc.defaultView;
    const view = new BoardView($('board'), $('overlay'), PALETTE, win);
    const words = paletteWords(PALETTE);
    const pending = new PendingStrokes({
        width: wire.FRAME_WIDTH, height: wire.FRAME_HEIGHT, words, draw: drawCommand, colourOf,
    });
    view.setPreview(pending);

    const pen = { ...wire.DEFAULT_PEN };
    const penSentAt = { width: -Infinity, fore: -Infinity, back: -Infinity };
    let client = null;
    let slot = -1;
    let drawnOnce = false;

    const connection = new Connection(boardUrl(location));
    const isMember = () => client !== null && client.state === 'member';

    // ---- sending -------------------------------------------------------------------------
    function sendStroke(code, points) {
        if (!isMember()) {
            return;
        }
        client.send(code, points);
        pending.add(code, pen, points);
        view.schedule();
    }

    function resend(strokes) {
        for (const s of strokes) {
            client.send(s.code, s.points);
        }
        view.schedule();
    }

    // Brings the slot's pen on the server to the page's pen; a change the server dropped (it
    // drops commands while a newcomer receives the picture) is sent again.
    function reconcilePen() {
        if (!isMember() || slot < 0) {
            return;
        }
        const held = client.board.pens[slot];
        const now = win.performance.now();
        for (const [field, code] of PEN_FIELDS) {
            if (held[field] !== pen[field] && now - penSentAt[field] > PEN_RESEND_MS) {
                client.send(code, pen[field]);
                penSentAt[field] = now;
            }
        }
    }

    function setPen(field, value) {
        pen[field] = value;
        penSentAt[field] = -Infinity;
        reconcilePen();
        showPen();
    }

    // ---- tools ---------------------------------------------------------------------------
    const tools = new ToolController($('overlay'), {
        toPoint: (e) => view.boardPoint(e),
        send: sendStroke,
        preview: (code, points) => {
            pending.setDrag(code, pen, points);
            view.schedule();
        },
        canDraw: isMember,
    });

    const toolButtons = new Map();
    for (const tool of TOOLS) {
        const b = doc.createElement('button');
        b.type = 'button';
        b.className = 'tool';
        b.dataset.tool = tool.id;
        b.setAttribute('role', 'radio');
        b.title = `${tool.label} (${tool.key === tool.key.toUpperCase() ? 'Shift+' : ''}${tool.key.toUpperCase()})`;
        b.innerHTML = `${TOOL_ICONS[tool.id]}<span>${tool.label.replace(/ \(.*\)/, '')}</span>`;
        b.addEventListener('click', () => selectTool(tool.id));
        $('tools').append(b);
        toolButtons.set(tool.id, b);
    }

    function selectTool(id) {
        tools.select(id);
        for (const [toolId, b] of toolButtons) {
            b.setAttribute('aria-checked', String(toolId === id));
        }
        $('eraser').disabled = !tools.tool.erases;
        $('frame').dataset.tool = id;
    }

    function setEraser(on) {
        tools.eraser = on;
        $('eraser').setAttribute('aria-pressed', String(on));
        $('frame').classList.toggle('erasing', on);
    }

    // ---- colours and width ---------------------------------------------------------------
    const paletteGrid = $('palette');
    for (let i = 0; i < 256; i++) {
        const cell = doc.createElement('button');
        cell.type = 'button';
        cell.className = 'cell';
        cell.dataset.index = String(i);
        cell.style.background = cssColour(PALETTE, i);
        cell.title = `Colour ${i}`;
        paletteGrid.append(cell);
    }
    paletteGrid.addEventListener('click', (e) => {
        const index = e.target.dataset && e.target.dataset.index;
        if (index !== undefined) {
            setPen(e.shiftKey ? 'back' : 'fore', Number(index));
        }
    });
    paletteGrid.addEventListener('contextmenu', (e) => {
        const index = e.target.dataset && e.target.dataset.index;
        if (index !== undefined) {
            e.preventDefault();
            setPen('back', Number(index));
        }
    });
    $('swap').addEventListener('click', swapColours);
    $('width').max = String(MAX_WIDTH);
    $('width').addEventListener('input', (e) => setPen('width', Number(e.target.value)));

    function swapColours() {
        const fore = pen.fore;
        setPen('fore', pen.back);
        setPen('back', fore);
    }

    function showPen() {
        $('fore').style.background = cssColour(PALETTE, pen.fore);
        $('back').style.background = cssColour(PALETTE, pen.back);
        $('fore').title = `Foreground colour ${pen.fore}`;
        $('back').title = `Background colour ${pen.back} (the eraser's)`;
        $('width').value = String(Math.min(pen.width, MAX_WIDTH));
        $('width-value').textContent = String(pen.width);
        for (const cell of paletteGrid.querySelectorAll('.chosen-fore, .chosen-back')) {
            cell.classList.remove('chosen-fore', 'chosen-back');
        }
        paletteGrid.children[pen.back].classList.add('chosen-back');
        paletteGrid.children[pen.fore].classList.add('chosen-fore');
    }

    // ---- actions -------------------------------------------------------------------------
    async function savePng() {
        const blob = await view.toPng();
        const a = doc.createElement('a');
        const t = new Date();
        const two = (n) => String(n).padStart(2, '0');
        a.download = `board-${t.getFullYear()}${two(t.getMonth() + 1)}${two(t.getDate())}-${two(t.getHours())}${two(t.getMinutes())}${two(t.getSeconds())}.png`;
        a.href = URL.createObjectURL(blob);
        a.click();
        win.setTimeout(() => URL.revokeObjectURL(a.href), 10000);
    }

    function askClear() {
        if (!isMember()) {
            return;
        }
        const dialog = $('confirm-clear');
        dialog.returnValue = '';
        dialog.showModal();
    }
    $('confirm-clear').addEventListener('close', () => {
        if ($('confirm-clear').returnValue === 'clear' && isMember()) {
            client.send(wire.ALL_CLEAR, []);
        }
    });
    $('save').addEventListener('click', savePng);
    $('clear').addEventListener('click', askClear);
    $('eraser').addEventListener('click', () => setEraser(!tools.eraser));
    $('leave').addEventListener('click', () => {
        if (client && client.state === 'member') {
            connection.leave();
        } else {
            connection.open();
        }
    });
    $('retry').addEventListener('click', () => connection.open());

    // ---- keyboard ------------------------------------------------------------------------
    doc.addEventListener('keydown', (e) => {
        const typing = e.target instanceof win.HTMLInputElement && e.target.type !== 'range';
        if (typing || doc.querySelector('dialog[open]')) {
            return;
        }
        if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 's') {
            e.preventDefault();
            savePng();
            return;
        }
        if (e.ctrlKey || e.metaKey || e.altKey) {
            return;
        }
        const tool = TOOLS.find((t) => t.key === e.key);
        if (tool) {
            selectTool(tool.id);
        } else if (e.key === 'e' || e.key === 'E') {
            if (tools.tool.erases) {
                setEraser(!tools.eraser);
            }
        } else if (e.key === 'x' || e.key === 'X') {
            swapColours();
        } else if (e.key === '[') {
            setPen('width', Math.max(1, pen.width - 1));
        } else if (e.key === ']') {
            setPen('width', Math.min(MAX_WIDTH, pen.width + 1));
        } else if (e.key === 'Escape') {
            tools.cancel();
        } else if (e.key === 'Delete' && e.shiftKey) {
            askClear();
        } else {
            return;
        }
        e.preventDefault();
    });

    // ---- board state on screen -----------------------------------------------------------
    const slotItems = [];
    for (let i = 0; i < 4; i++) {
        const li = doc.createElement('li');
        li.className = 'slot';
        li.innerHTML = '<span class="slot-pen"><i class="fore"></i><i class="back"></i></span><span class="slot-name"></span><span class="slot-width"></span>';
        $('slots').append(li);
        slotItems.push(li);
    }

    function showSlots() {
        const board = client ? client.board : null;
        for (let i = 0; i < 4; i++) {
            const li = slotItems[i];
            const p = board ? board.pens[i] : wire.DEFAULT_PEN;
            const present = board ? Boolean(board.present[i]) : false;
            li.classList.toggle('present', present);
            li.classList.toggle('own', i === slot);
            li.querySelector('.fore').style.background = cssColour(PALETTE, p.fore);
            li.querySelector('.back').style.background = cssColour(PALETTE, p.back);
            li.querySelector('.slot-name').textContent = i === slot ? `${i + 1} you` : String(i + 1);
            li.querySelector('.slot-width').textContent = `${p.width}px`;
            li.title = `Slot ${i + 1}${i === slot ? ' (you)' : ''}: ${present ? 'drawing' : 'free'}, width ${p.width}, colours ${p.fore}/${p.back}`;
        }
    }

    function showCount() {
        const n = isMember() ? client.memberCount : 0;
        $('member-count').textContent = n > 0 ? String(n) : '–';
    }

    connection.addEventListener('status', (e) => {
        const { state, text, tone, notice, retryIn } = e.detail;
        $('status').dataset.state = state;
        $('status').dataset.tone = tone;
        $('status-text').textContent = text;
        $('leave').textContent = state === 'member' ? 'Leave' : 'Join';
        $('leave').disabled = state === 'connecting' || state === 'joining';
        doc.body.dataset.state = state;
        if (notice) {
            $('notice-text').textContent = retryIn > 0
                ? `${notice} Joining again in ${Math.round(retryIn / 1000)} s…` : notice;
            $('retry').textContent = state === 'full' ? 'Try again' : retryIn > 0 ? 'Join now' : 'Join again';
            $('notice').hidden = false;
        } else {
            $('notice').hidden = true;
        }
        if (state !== 'member') {
            tools.cancel();
            slot = -1;  // no slot is held without a connection
        }
        showSlots();
        showCount();
    });

    connection.addEventListener('client', (e) => {
        client = e.detail.client;
        slot = -1;
        pending.clear();
        // The view keeps showing the last board until the new connection brings its picture.
        client.addEventListener('joined', (ev) => {
            slot = ev.detail.slot;
            for (const field of Object.keys(penSentAt)) {
                penSentAt[field] = -Infinity;
            }
            view.attach(client.board);
            reconcilePen();
            showSlots();
        });
        client.addEventListener('picture', () => {
            view.attach(client.board);
            // User Timing marks for the page-open benchmark: joined, and the picture on screen.
            if (!drawnOnce) {
                drawnOnce = true;
                win.performance.mark('board-joined');
                view.afterPaint = () => win.performance.mark('board-drawn');
            }
        });
        client.addEventListener('command', (ev) => {
            const { slot: from, code, args } = ev.detail;
            if (from === slot && code <= wire.SET_BEZIER) {
                resend(pending.echoed(code, args));
            }
            view.schedule();
        });
        client.addEventListener('pens', () => {
            showSlots();
            reconcilePen();
        });
        client.addEventListener('membercount', () => {
            showCount();
            showSlots();
        });
    });

    // Strokes or pen changes the server dropped without an echo are sent again.
    win.setInterval(() => {
        if (isMember()) {
            resend(pending.overdue());
            reconcilePen();
        }
    }, 1000);

    // A tab that goes away leaves the board properly (and hands the picture over if last).
    win.addEventListener('pagehide', () => connection.leave());
    win.addEventListener('pageshow', (e) => {
        if (e.persisted) {
            connection.open();  // back from the page cache, where the connection was left
        }
    });

    selectTool('pen');
    setEraser(false);
    showPen();
    showSlots();
    connection.open();
    return { connection, view, tools, pen, get client() { return client; } };
}

const svg = (d) => `<svg viewBox="0 0 24 24" aria-hidden="true">${d}</svg>`;
const TOOL_ICONS = {
    pen: svg('<path d="M4 20c3-1 4-4 6-7s5-8 10-9c-1 5-6 8-9 10s-6 3-7 6z"/>'),
    dot: svg('<circle cx="12" cy="12" r="4" class="solid"/>'),
    fill: svg('<path d="M5 11l7-7 7 7-7 7z"/><path d="M19 14c1 2 2 3 2 4a2 2 0 0 1-4 0c0-1 1-2 2-4z" class="solid"/>'),
    line: svg('<path d="M4 20L20 4"/>'),
    rect: svg('<rect x="4" y="6" width="16" height="12"/>'),
    'rect-filled': svg('<rect x="4" y="6" width="16" height="12" class="solid"/>'),
    oval: svg('<ellipse cx="12" cy="12" rx="9" ry="6"/>'),
    'oval-filled': svg('<ellipse cx="12" cy="12" rx="9" ry="6" class="solid"/>'),
    curve: svg('<path d="M3 18C6 2 18 22 21 6"/><circle cx="3" cy="18" r="1.5" class="solid"/><circle cx="21" cy="6" r="1.5" class="solid"/>'),
};
