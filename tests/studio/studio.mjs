// Runs kelvra-sim's studio on a copy of the walk example, held to the wall clock, and reads the
// trace it leaves. With KELVRA_STUDIO_PORTTRAP naming a kelvra built for the real board, that
// program runs instead, unchanged, on the virtual board through the port trap.
import { spawn } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import WebSocket from 'ws';

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const SIM = process.env.KELVRA_SIM ?? join(ROOT, 'build/werror/kelvra-sim');
// KELVRA_STUDIO_FIFO=N runs kelvra-sim at real-time priority N (SCHED_FIFO), as play runs on the
// board; the virtual board, which cannot raise itself, then keeps its periods on a loaded host.
const PRIORITY = process.env.KELVRA_STUDIO_FIFO ? ['chrt', '-f', process.env.KELVRA_STUDIO_FIFO] : [];
const PORTTRAP = process.env.KELVRA_STUDIO_PORTTRAP;

// Starts a studio; resolves once it has printed its address. `url` carries the token (in its
// fragment). `prepare(walk)` may change the copy of the example first; `fileLimit` sets the
// process's limit of open files (ulimit -n).
export async function startStudio(extra = [], prepare = () => {}, { fileLimit } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'kelvra-studio-'));
  cpSync(join(ROOT, 'examples/walk'), join(dir, 'walk'), { recursive: true });
  prepare(join(dir, 'walk'));
  const trace = join(dir, 'run.vcd');
  const tool = ['3', 'walk', '--listen', '127.0.0.1:0', ...extra];
  const child = PORTTRAP
    ? spawn('bash', [join(ROOT, 'scripts/porttrap'), resolve(PORTTRAP), ...tool],
      { cwd: dir, stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, KELVRA_SIM_OPTIONS: `--sim-trace=${trace}` } })
    : fileLimit
      ? spawn('bash', ['-c', `ulimit -n ${fileLimit} && exec "$@"`, 'bash', ...PRIORITY, SIM, ...tool, '--sim-realtime', `--sim-trace=${trace}`],
        { cwd: dir, stdio: ['pipe', 'pipe', 'pipe'] })
      : spawn(PRIORITY[0] ?? SIM, [...PRIORITY.slice(1), ...(PRIORITY.length ? [SIM] : []), ...tool, '--sim-realtime', `--sim-trace=${trace}`],
        { cwd: dir, stdio: ['pipe', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (data) => { output += data; });
  child.stderr.on('data', (data) => { output += data; });
  const exited = new Promise((done) => child.on('exit', (code) => done(code)));
  const url = await new Promise((done, fail) => {
    const timer = setTimeout(() => fail(new Error(`no address printed:\n${output}`)), 20000);
    const look = () => {
      const found = output.match(/Studio: (http:\/\/\S+)/);
      if (found) { clearTimeout(timer); done(found[1]); } else setTimeout(look, 20);
    };
    child.on('exit', () => fail(new Error(`the studio ended:\n${output}`)));
    look();
  });
  const base = url.replace(/\/#token=.*$/, '');
  const token = url.match(/token=([0-9a-f]+)/)[1];
  return {
    dir, trace, url, base, token, pid: child.pid,
    output: () => output,
    // Esc on the console ends the mode through its shut-down; resolves with the exit status.
    async stop() { child.stdin.end('\x1b'); return exited; },
  };
}

// Debian's Chromium, headless, on a profile of its own, and its page; an error in the page's
// scripts fails the test.
export async function openBrowser() {
  const browser = await chromium.launchPersistentContext(mkdtempSync(join(tmpdir(), 'kelvra-chromium-')), {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  const page = browser.pages()[0] ?? await browser.newPage();
  page.on('pageerror', (error) => { throw error; });
  return { browser, page };
}

// The high pulses of one pin in a VCD trace: [rise, fall] in nanoseconds.
export function pulses(trace, pin) {
  const ids = new Map();
  let now = 0;
  let rise = null;
  const found = [];
  for (const line of readFileSync(trace, 'utf8').split('\n')) {
    const v = line.match(/^\$var wire 1 (\S+) (S\d+) \$end/);
    if (v) { ids.set(v[1], v[2]); continue; }
    if (line.startsWith('#')) { now = Number(line.slice(1)); continue; }
    if ((line[0] === '0' || line[0] === '1') && ids.get(line.slice(1)) === pin) {
      if (line[0] === '1') rise = now;
      else if (rise !== null) { found.push([rise, now]); rise = null; }
    }
  }
  return found;
}

export const widthUs = ([rise, fall]) => Math.round((fall - rise) / 1000);
// Servo pulses, not the short command pulses of a reading or of opening and closing the board.
export const servoPulses = (trace, pin) => pulses(trace, pin).filter((p) => widthUs(p) >= 500);
export const PINS = ['S1', 'S2', 'S3', 'S4', 'S5', 'S6', 'S9', 'S10'];

// The protocols a page offers on its socket: the studio's, and the token.
export const tokenProtocols = (token) => ['kelvra-studio', `token-${token}`];

// A socket to the studio at path (with its headers) that keeps every message it receives. A token
// in the path's query (`/socket?token=...`) is presented as the page presents it, in the socket's
// protocols; `protocols` gives them instead, the path then going as it is.
export function openSocket(studio, path, headers = {}, protocols = undefined) {
  return new Promise((done, fail) => {
    let target = path;
    let offered = protocols;
    if (offered === undefined) {
      const token = path.match(/[?&]token=([^&]*)/);
      target = path.replace(/\?.*$/, '');
      offered = token ? tokenProtocols(token[1]) : [];
    }
    const ws = new WebSocket(studio.base.replace('http', 'ws') + target, offered, { headers });
    const messages = [];
    ws.on('message', (data) => messages.push(JSON.parse(data)));
    ws.on('open', () => done({ ws, messages }));
    ws.on('unexpected-response', (_, res) => fail(new Error(`refused ${res.statusCode}`)));
    ws.on('error', fail);
  });
}

// Sends a message (an object goes with an id of its own, a string as it is) and waits for its
// reply.
let nextId = 1;
export async function ask(socket, message) {
  const id = nextId++;
  const text = typeof message === 'string' ? message : JSON.stringify({ ...message, id });
  const seen = socket.messages.length;
  socket.ws.send(text);
  for (let waited = 0; waited < 5000; waited += 10) {
    const answer = socket.messages.slice(seen).find((m) => m.type === 'reply' && (typeof message === 'string' || m.id === id));
    if (answer) return answer;
    await new Promise((r) => setTimeout(r, 10));
  }
  throw new Error(`no answer to ${text}`);
}
