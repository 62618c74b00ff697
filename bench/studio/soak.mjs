// The studio under attack while a servo moves: a soak of its network side.
//
//   node bench/studio/soak.mjs [seconds]      (scripts/studio-soak runs it; default 30)
//   node bench/studio/soak.mjs --attack http://ADDRESS TOKEN SECONDS    (the attacker alone)
//
// kelvra-sim's studio runs on the walk example in real time, its open files limited to 1024, and
// a good page moves CH0 back and forth with the slider's move (2 us a millisecond). First the
// page alone measures the round trip of a no-op request with the state stream running; then
// another process (at the lowest priority) attacks, all at once: 1,100 idle connections, a page flooding requests, a page
// that reads nothing, 200 pages connecting and leaving, and slowloris connections sending a
// header byte a second (each attacker comes back when closed). Measured, and held to targets:
//   - states the good page receives in each second of the attack (>= 20),
//   - the round trip of a no-op request, alone (p99 < 5 ms; shown, not held: it follows the
//     host's load) and under attack,
//   - the server's resident memory (< 64 MB),
//   - the time from Esc on the console to the good page's socket closing (< 100 ms),
//   - in the trace, the largest change of S1's width from one pulse to the next: no more than
//     the move itself makes in one pulse period and one engine update.
// Exits 1 when a target is missed.
import { fork } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { connect } from 'node:net';
import { setPriority } from 'node:os';
import { fileURLToPath } from 'node:url';
import { openSocket, servoPulses, startStudio, tokenProtocols, widthUs } from '../../tests/studio/studio.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const percentile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};

const SLIDER_US_PER_MS = 2;
const ENGINE_UPDATE_MS = 10;
const LOW = 1200;
const HIGH = 1800;

// ---- The attacker (a process of its own) ----

function tcp(port) {
  return new Promise((done) => {
    const socket = connect(port, '127.0.0.1');
    socket.on('error', () => {});
    socket.once('connect', () => done(socket));
    socket.once('close', () => done(socket));
  });
}

function frame(text) {
  const payload = Buffer.from(text);
  const mask = randomBytes(4);
  return Buffer.concat([Buffer.from([0x81, 0x80 | payload.length]), mask, payload.map((b, i) => b ^ mask[i % 4])]);
}

// The attacker runs at the lowest priority: on the robot the clients are other computers, and
// only the server's side of their connections shares its processor.
async function attack(base, token, seconds) {
  setPriority(19);
  const port = Number(new URL(base).port);
  const studio = { base };
  const until = Date.now() + seconds * 1000;
  const running = () => Date.now() < until;
  const count = { idleClosed: 0, floodSent: 0, floodReplies: 0, floodRefused: 0, deafOpened: 0, churned: 0, slowClosed: 0 };
  const all = [];
  const keep = (socket) => { all.push(socket); return socket; };

  // Idle connections, opened again a second after the studio closes one.
  const idle = async () => {
    while (running()) {
      const socket = keep(await tcp(port));
      await new Promise((done) => socket.once('close', done));
      count.idleClosed++;
      await sleep(1000);
    }
  };
  // Slowloris: a request's header, one byte a second.
  const slow = async () => {
    const header = `GET / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nX-Slow: ${'a'.repeat(4000)}`;
    while (running()) {
      const socket = keep(await tcp(port));
      let closed = false;
      socket.once('close', () => { closed = true; });
      for (let i = 0; !closed && running() && i < header.length; i++) { socket.write(header[i]); await sleep(1000); }
      if (!closed) socket.destroy();
      count.slowClosed++;
    }
  };
  // A page sending requests as fast as its socket takes them, and reading the replies.
  const flood = async () => {
    while (running()) {
      let page;
      try { page = await openSocket(studio, '/socket', {}, tokenProtocols(token)); } catch { await sleep(200); continue; }
      keep(page.ws._socket);
      page.ws.on('message', (data) => { count.floodReplies++; if (/too many requests/.test(data)) count.floodRefused++; });
      while (running() && page.ws.readyState === 1) {
        while (page.ws.bufferedAmount < 65536) {
          page.ws.send(count.floodSent % 2 ? '{"op":"noop","id":1}' : '{"op":"saveAction","action":1,"steps":"x","id":2}');
          count.floodSent++;
        }
        await sleep(1);
      }
      page.ws.terminate();
    }
  };
  // A page that reads nothing after its handshake, and keeps sending.
  const deaf = async () => {
    while (running()) {
      const socket = keep(await tcp(port));
      socket.write(`GET /socket HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n`
        + `Sec-WebSocket-Key: ${randomBytes(16).toString('base64')}\r\nSec-WebSocket-Version: 13\r\n`
        + `Sec-WebSocket-Protocol: kelvra-studio, token-${token}\r\n\r\n`);
      socket.once('data', () => socket.pause());
      count.deafOpened++;
      let closed = false;
      socket.once('close', () => { closed = true; });
      while (!closed && running()) { socket.write(frame('{"op":"noop"}')); await sleep(20); }
      socket.destroy();
    }
  };
  // Pages that open, take their definition and leave.
  const churn = async () => {
    while (running()) {
      try {
        const page = await openSocket(studio, '/socket', {}, tokenProtocols(token));
        for (let i = 0; i < 100 && page.messages.length === 0; i++) await sleep(10);
        page.ws.close();
        count.churned++;
      } catch { /* refused while the connections are full: comes again */ }
      await sleep(50);
    }
  };

  const tasks = [];
  for (let i = 0; i < 1100; i++) { tasks.push(idle()); if (i % 100 === 99) await sleep(50); }
  for (let i = 0; i < 50; i++) tasks.push(slow());
  for (let i = 0; i < 200; i++) tasks.push(churn());
  tasks.push(flood(), deaf());
  process.send?.({ ready: true });
  const report = setInterval(() => process.send?.({ count }), 1000);
  await Promise.all(tasks);
  clearInterval(report);
  for (const socket of all) socket.destroy();
}

// ---- The good page and the measurements ----

// The process's CPU time in seconds (user and system).
function cpu(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /, '').split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

function rss(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(status.match(/VmRSS:\s+(\d+)/)[1]) / 1024;
}

async function main(seconds) {
  const quietMs = Math.max(5000, seconds * 50);
  const attackMs = seconds * 1000 - quietMs;
  const started = performance.now();  // about virtual time 0
  const studio = await startStudio([], () => {}, { fileLimit: 1024 });
  const page = await openSocket(studio, '/socket', {}, tokenProtocols(studio.token));
  const states = [];  // arrival times
  const pending = new Map();
  let rtt = [];
  let nextId = 1;
  page.ws.on('message', (data) => {
    const message = JSON.parse(data);
    if (message.type === 'state') states.push(performance.now());
    else if (message.type === 'reply' && pending.has(message.id)) {
      rtt.push(performance.now() - pending.get(message.id));
      pending.delete(message.id);
    }
  });
  const request = (message) => {
    const id = nextId++;
    pending.set(id, performance.now());
    page.ws.send(JSON.stringify({ ...message, id }));
  };
  // The servos engaged by a move to frame 0 (a slider's move from released servos goes at once:
  // their position is not known), then CH0 back and forth, a new move each second; a no-op
  // request every 20 ms.
  request({ op: 'frame', frame: 0, time: 500 });
  await sleep(1000);
  let high = true;
  const mover = setInterval(() => { request({ op: 'move', channel: 0, width: high ? HIGH : LOW }); high = !high; }, 1000);
  const asker = setInterval(() => request({ op: 'noop' }), 20);
  let peak = 0;
  const sampler = setInterval(() => { peak = Math.max(peak, rss(studio.pid)); }, 250);

  await sleep(quietMs);
  const quietRtt = rtt;
  rtt = [];
  const attacker = fork(fileURLToPath(import.meta.url), ['--attack', studio.base, studio.token, String(Math.ceil(attackMs / 1000) + 5)]);
  const reports = [];
  attacker.on('message', (m) => reports.push(m));
  while (!reports.some((m) => m.ready)) await sleep(50);
  const attackStart = performance.now();
  const cpuStart = cpu(studio.pid);
  await sleep(attackMs);
  const attackEnd = performance.now();
  const cpuShare = (cpu(studio.pid) - cpuStart) / ((attackEnd - attackStart) / 1000);
  peak = Math.max(peak, rss(studio.pid));
  clearInterval(mover);
  clearInterval(asker);
  clearInterval(sampler);

  // Esc while the attack goes on.
  const closed = new Promise((done) => page.ws.once('close', () => done(performance.now())));
  const escAt = performance.now();
  const exited = studio.stop();
  const escMs = (await closed) - escAt;
  const status = await exited;
  attacker.kill();

  const perSecond = [];
  for (let t = attackStart; t + 1000 <= attackEnd; t += 1000) perSecond.push(states.filter((s) => s >= t && s < t + 1000).length);
  // S1's largest change of width from one pulse to the next, alone and under attack (virtual
  // time follows the wall clock from the studio's start).
  const pulses = servoPulses(studio.trace, 'S1');
  const rises = pulses.map(([rise]) => rise);
  const period = percentile(rises.slice(1).map((r, i) => r - rises[i]), 0.5) / 1e6;  // ms
  const attackFrom = (attackStart - started) * 1e6;
  const jumps = [0, 0];
  for (let i = 1; i < pulses.length; i++)
    if (pulses[i][0] - pulses[i - 1][0] < 1.5 * period * 1e6) {
      const under = pulses[i][0] >= attackFrom ? 1 : 0;
      jumps[under] = Math.max(jumps[under], Math.abs(widthUs(pulses[i]) - widthUs(pulses[i - 1])));
    }
  // The move's own step in one pulse period, or what a loaded host made of it with no client
  // but the good page, and one engine update more.
  const allowedJump = Math.max(SLIDER_US_PER_MS * period, jumps[0]) + SLIDER_US_PER_MS * ENGINE_UPDATE_MS;

  const figures = [
    ['states a second under attack (min)', Math.min(...perSecond), (v) => v >= 20, '>= 20'],
    ['states a second under attack (mean)', perSecond.reduce((a, b) => a + b, 0) / perSecond.length, () => true, ''],
    ['no-op round trip alone, p99 ms', percentile(quietRtt, 0.99), (v) => v < 5, '< 5', 'shown'],
    ['no-op round trip alone, max ms', Math.max(...quietRtt), () => true, ''],
    ['no-op round trip under attack, p99 ms', percentile(rtt, 0.99), () => true, ''],
    ['server RSS, max MB', peak, (v) => v < 64, '< 64'],
    ['server CPU share under attack, %', cpuShare * 100, () => true, ''],
    ['Esc to the end of the mode, ms', escMs, (v) => v < 100, '< 100'],
    ["S1's largest step between pulses alone, us", jumps[0], () => true, ''],
    ["S1's largest step between pulses under attack, us", jumps[1], (v) => v <= allowedJump, `<= ${allowedJump.toFixed(0)}`],
    ['exit status', status, (v) => v === 0, '0'],
  ];
  console.log(`studio soak: ${quietMs / 1000} s alone, then ${attackMs / 1000} s under attack`);
  let failed = false;
  // The round trip follows the host's load more than anything of the studio's (a loaded host
  // keeps either process from running for tens of milliseconds): shown against its target, it
  // does not fail the soak.
  for (const [name, value, ok, target, shown] of figures) {
    const good = ok(value);
    if (!shown) failed ||= !good;
    console.log(`  ${name.padEnd(50)} ${Number(value).toFixed(1).padStart(8)}  ${target ? (good ? 'ok ' : shown ? 'over ' : 'MISSED ') + target : ''}`);
  }
  const count = reports.findLast((m) => m.count)?.count;
  if (count) console.log(`  attack: ${JSON.stringify(count)}`);
  process.exit(failed ? 1 : 0);
}

if (process.argv[2] === '--attack') await attack(process.argv[3], process.argv[4], Number(process.argv[5]));
else await main(Number(process.argv[2] ?? 30));
