// The studio's requests without a browser: every bad request is refused with an answer and
// moves nothing; a good one is answered.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { once } from 'node:events';
import { appendFileSync, readFileSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { connect } from 'node:net';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { PINS, ask, openSocket, servoPulses, startStudio, tokenProtocols } from './studio.mjs';

let studio;
before(async () => { studio = await startStudio(); });
after(async () => { if (studio) await studio.stop(); });

function get(path, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((done, fail) => {
    const req = request(studio.base + path, { method, headers }, (res) => {
      let text = '';
      res.on('data', (d) => { text += d; });
      res.on('end', () => done({ status: res.statusCode, headers: res.headers, text }));
    });
    req.on('error', fail);
    req.end(body);
  });
}

const open = (path, headers, protocols) => openSocket(studio, path, headers, protocols);

// Fixed: a value from a request never reaches an answer's header.
const POLICY = "default-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

describe('HTTP requests', () => {
  const port = () => new URL(studio.base).port;
  const cases = [
    { name: 'the page, which needs no token', path: '/', status: 200, expect: /Kelvra studio/ },
    { name: 'the script', path: '/studio.js', status: 200, expect: /WebSocket/ },
    { name: 'the icon', path: '/favicon.svg', status: 200, expect: /<svg/ },
    { name: 'the page by the name localhost', path: '/', headers: () => ({ host: `localhost:${port()}` }), status: 200 },
    { name: 'another host name', path: '/', headers: () => ({ host: `rebound.example:${port()}` }), status: 403, expect: /host/ },
    { name: 'our address on another port', path: '/', headers: () => ({ host: '127.0.0.1:1' }), status: 403, expect: /host/ },
    { name: 'our address without the port', path: '/', headers: () => ({ host: '127.0.0.1' }), status: 403, expect: /host/ },
    { name: 'another origin', path: '/', headers: () => ({ origin: 'http://evil.example' }), status: 403, expect: /origin/ },
    { name: 'an origin on another port', path: '/', headers: () => ({ origin: 'http://127.0.0.1:1' }), status: 403 },
    { name: 'a POST', path: '/', method: 'POST', body: 'x', status: 405 },
    { name: 'an unknown file', path: '/etc/passwd', status: 404 },
    { name: 'a header too large', path: '/', headers: () => ({ 'x-big': 'a'.repeat(10000) }), status: 431 },
    { name: 'a body too large', path: '/', method: 'POST', body: 'a'.repeat(20000), status: 413 },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const headers = c.headers ? c.headers() : {};
      const answer = await get(c.path, { method: c.method, headers, body: c.body });
      assert.equal(answer.status, c.status, answer.text);
      if (c.expect) assert.match(answer.text, c.expect);
      if (c.status === 200) assert.equal(answer.headers['content-security-policy'], POLICY);
      assert.equal(answer.headers['set-cookie'], undefined);
    });
  }
});

describe('socket opening', () => {
  const refused = [
    { name: 'no token', path: '/socket', protocols: () => [] },
    { name: 'a wrong token', path: '/socket', protocols: () => tokenProtocols('0'.repeat(32)) },
    { name: 'the token in the address', path: () => `/socket?token=${studio.token}`, protocols: () => ['kelvra-studio'] },
    { name: 'the token without the studio\'s protocol', path: '/socket', protocols: () => [`token-${studio.token}`] },
    { name: 'the token in a cookie', path: '/socket', protocols: () => ['kelvra-studio'], headers: () => ({ cookie: `kelvra_studio_${new URL(studio.base).port}=${studio.token}` }) },
    { name: 'another origin', path: '/socket', headers: () => ({ origin: 'http://evil.example' }) },
    { name: 'another host', path: '/socket', headers: () => ({ host: `rebound.example:${new URL(studio.base).port}` }) },
    { name: 'another path', path: '/other', status: 404 },
  ];
  for (const c of refused) {
    test(`refused: ${c.name}`, async () => {
      const path = typeof c.path === 'function' ? c.path() : c.path;
      const protocols = c.protocols ? c.protocols() : tokenProtocols(studio.token);
      await assert.rejects(open(path, c.headers ? c.headers() : {}, protocols), new RegExp(`refused ${c.status ?? 403}`));
    });
  }
  test('its own origin and the token as a protocol: the definition first', async () => {
    const socket = await open('/socket', { origin: studio.base }, tokenProtocols(studio.token));
    assert.equal(socket.ws.protocol, 'kelvra-studio');
    for (let i = 0; i < 100 && socket.messages.length === 0; i++) await new Promise((r) => setTimeout(r, 10));
    const hello = socket.messages[0];
    assert.equal(hello.type, 'hello');
    assert.deepEqual(hello.channels.map((c) => `${c.name}:S${c.pin + 1}`),
      ['CH0:S1', 'CH1:S2', 'CH2:S3', 'CH3:S4', 'CH4:S5', 'CH5:S6', 'CH6:S9', 'CH7:S10']);
    assert.deepEqual(hello.commands.map((c) => c.key), ['A', 'W', 'S', 'F1']);
    socket.ws.close();
  });
});

// ---- No client holds the servo loop ----

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A raw TCP connection to a studio, which minds its own errors.
function tcpTo(target) {
  return new Promise((done, fail) => {
    const socket = connect(Number(new URL(target.base).port), '127.0.0.1', () => done(socket));
    socket.once('error', fail);
  }).then((socket) => { socket.on('error', () => {}); return socket; });
}

// A masked text frame, as a client sends it.
function frame(text) {
  const payload = Buffer.from(text);
  assert.ok(payload.length < 126);
  const mask = randomBytes(4);
  return Buffer.concat([Buffer.from([0x81, 0x80 | payload.length]), mask, payload.map((b, i) => b ^ mask[i % 4])]);
}

// A page socket opened by hand, which then reads nothing more.
async function deafPage(target) {
  const socket = await tcpTo(target);
  socket.write(`GET /socket HTTP/1.1\r\nHost: 127.0.0.1:${new URL(target.base).port}\r\nUpgrade: websocket\r\n`
    + `Connection: Upgrade\r\nSec-WebSocket-Key: ${randomBytes(16).toString('base64')}\r\nSec-WebSocket-Version: 13\r\n`
    + `Sec-WebSocket-Protocol: kelvra-studio, token-${target.token}\r\n\r\n`);
  const [answer] = await once(socket, 'data');
  assert.match(answer.toString('latin1'), /^HTTP\/1\.1 101/);
  socket.pause();
  return socket;
}

async function statesWithin(socket, ms) {
  const seen = socket.messages.filter((m) => m.type === 'state').length;
  await sleep(ms);
  return socket.messages.filter((m) => m.type === 'state').length - seen;
}

describe('no client holds the servo loop', () => {
  test('requests beyond a page\'s allowance are refused with a reason, and served again later', { timeout: 30000 }, async () => {
    const page = await open('/socket', {}, tokenProtocols(studio.token));
    const ids = Array.from({ length: 600 }, (_, i) => 100000 + i);
    for (const id of ids) page.ws.send(JSON.stringify({ op: 'pause', id }));
    for (let i = 0; i < 2000 && page.messages.filter((m) => m.type === 'reply').length < ids.length; i++) await sleep(10);
    const replies = page.messages.filter((m) => m.type === 'reply');
    assert.deepEqual(replies.map((m) => m.id), ids, 'one reply to each request, in order');
    const refused = replies.filter((m) => /too many requests/.test(m.error));
    assert.ok(refused.length > 0 && refused.length < ids.length - 200, `${refused.length} refused`);
    await sleep(2500);
    assert.match((await ask(page, { op: 'pause' })).error, /no action is playing/);
    page.ws.close();
  });

  test('replies go out at once, not held back for an acknowledgement', async () => {
    const page = await open('/socket', {}, tokenProtocols(studio.token));
    let late = 0;
    for (let i = 0; i < 100; i++) {
      const start = performance.now();
      await ask(page, { op: 'pause' });
      if (performance.now() - start > 30) late++;
    }
    assert.ok(late < 10, `${late} of 100 replies took over 30 ms`);
    page.ws.close();
  });

  test('a page that reads no more is closed; the others go on', { timeout: 60000 }, async () => {
    const good = await open('/socket', {}, tokenProtocols(studio.token));
    const deaf = await deafPage(studio);
    const closed = new Promise((done) => deaf.on('close', done));
    const flood = setInterval(() => {
      if (!deaf.destroyed) deaf.write(Buffer.concat(Array.from({ length: 50 }, () => frame('{"op":"pause"}'))));
    }, 20);
    try {
      await closed;
    } finally {
      clearInterval(flood);
    }
    assert.ok(await statesWithin(good, 500) > 0);
    assert.match((await ask(good, { op: 'pause' })).error, /no action is playing/);
    good.ws.close();
  });

  test('connections beyond the bound: the idle ones wait no more, a page still opens', async () => {
    const idle = await Promise.all(Array.from({ length: 40 }, () => tcpTo(studio)));
    let closed = 0;
    for (const socket of idle) socket.on('close', () => { closed++; });
    await sleep(300);
    const page = await open('/socket', {}, tokenProtocols(studio.token));
    await sleep(300);
    assert.ok(closed >= 9, `${closed} of 40 idle connections closed`);
    assert.ok(await statesWithin(page, 500) > 0);
    page.ws.close();
    for (const socket of idle) socket.destroy();
  });

  test('out of file descriptors the loop goes on, and Esc ends the mode', { timeout: 30000 }, async () => {
    const small = await startStudio([], () => {}, { fileLimit: 24 });
    const idle = [];
    let stopped = null;
    try {
      const good = await openSocket(small, '/socket', {}, tokenProtocols(small.token));
      for (let i = 0; i < 40; i++) idle.push(await tcpTo(small));
      await sleep(300);
      assert.ok(await statesWithin(good, 1000) >= 5);
      assert.match((await ask(good, { op: 'pause' })).error, /no action is playing/);
      stopped = small.stop();
      assert.equal(await Promise.race([stopped, sleep(5000).then(() => 'still running')]), 0);
    } finally {
      for (const socket of idle) socket.destroy();
      await (stopped ?? small.stop());
    }
  });

  test('every page gets the latest definition, however slowly it reads', { timeout: 60000 }, async () => {
    // A definition of some size, so that a page that reads nothing for a while (less than the
    // studio waits for an answer to its ping) holds back several.
    const big = await startStudio([], (walk) => appendFileSync(join(walk, 'walk.act'), `\n[Action 9]\n${'Pause = 1\n'.repeat(4000)}`));
    try {
      const saver = await openSocket(big, '/socket', {}, tokenProtocols(big.token));
      const slow = await openSocket(big, '/socket', {}, tokenProtocols(big.token));
      slow.ws._socket.pause();
      const steps = (i) => [{ type: 'sound', file: 'hello.wav' }, { type: 'move', frame: 4, time: 300 + i }, { type: 'move', frame: 5, time: 200 }];
      for (let i = 1; i <= 200; i++) {
        const answer = await ask(saver, { op: 'saveAction', action: 3, steps: steps(i) });
        assert.ok(answer.ok, answer.error);
      }
      slow.ws._socket.resume();
      const latest = () => slow.messages.filter((m) => m.type === 'hello').at(-1)?.actions.find((a) => a.number === 3).steps[1].time;
      for (let i = 0; i < 300 && latest() !== 500; i++) await sleep(10);
      assert.equal(latest(), 500);
    } finally {
      await big.stop();
    }
  });
});

describe('bad messages: an error answer, nothing moves', () => {
  let socket;
  let range;  // CH0's servo range
  before(async () => {
    socket = await open(`/socket?token=${studio.token}`);
    for (let i = 0; i < 500 && socket.messages.length === 0; i++) await new Promise((r) => setTimeout(r, 10));
    range = socket.messages[0].channels[0];
  });
  after(() => socket.ws.close());

  const cases = [
    ['not JSON', '{"op":', /not a JSON object/],
    ['a JSON list', '[1,2]', /not a JSON object/],
    ['no op', { channel: 0 }, /op: missing/],
    ['an op that is no text', { op: 3 }, /op: missing/],
    ['an unknown op', { op: 'format' }, /op: unknown/],
    ['move: no channel', { op: 'move', width: 1500 }, /channel/],
    ['move: a channel the definition lacks', { op: 'move', channel: 8, width: 1500 }, /channel/],
    ['move: a negative channel', { op: 'move', channel: -1, width: 1500 }, /channel/],
    ['move: a channel as text', { op: 'move', channel: '0', width: 1500 }, /channel/],
    ['move: a width below the range', () => ({ op: 'move', channel: 0, width: range.min - 1 }), /width/],
    ['move: a width above the range', () => ({ op: 'move', channel: 0, width: range.max + 1 }), /width/],
    ['move: a width with a fraction', { op: 'move', channel: 0, width: 1500.5 }, /width/],
    ['move: a huge width', { op: 'move', channel: 0, width: 1e30 }, /width/],
    ['frame: no such frame', { op: 'frame', frame: 99 }, /no frame 99/],
    ['frame: a time too long', { op: 'frame', frame: 0, time: 60001 }, /time/],
    ['frame: a negative time', { op: 'frame', frame: 0, time: -1 }, /time/],
    ['play: an unknown command', { op: 'play', command: 'Q' }, /no such command/],
    ['play: an unknown action', { op: 'play', action: 9 }, /no action 9/],
    ['play: a negative action', { op: 'play', action: -1 }, /action/],
    ['pause with nothing playing', { op: 'pause' }, /no action is playing/],
    ['step with nothing playing', { op: 'step' }, /no action is playing/],
    ['add a frame before reading a pose', { op: 'addFrame' }, /read a pose first/],
    ['save: an unknown action', { op: 'saveAction', action: 9, steps: [] }, /no action 9/],
    ['save: no steps', { op: 'saveAction', action: 1 }, /steps/],
    ['save: a step without type', { op: 'saveAction', action: 1, steps: [{ frame: 1, time: 4 }] }, /step 1: no type/],
    ['save: an unknown step type', { op: 'saveAction', action: 1, steps: [{ type: 'jump', time: 4 }] }, /step 1: type/],
    ['save: a negative time', { op: 'saveAction', action: 1, steps: [{ type: 'pause', time: -5 }] }, /step 1: time/],
    ['save: an unknown profile', { op: 'saveAction', action: 1, steps: [{ type: 'move', frame: 1, time: 5, profile: 'zigzag' }] }, /step 1: profile/],
    ['save: a move without frame', { op: 'saveAction', action: 1, steps: [{ type: 'move', time: 5 }] }, /step 1: frame/],
    ['save: a sound name with a new line', { op: 'saveAction', action: 3, steps: [{ type: 'sound', file: 'a\n[Action 9]' }] }, /step 1: file/],
    ['save: a sound name with a comment', { op: 'saveAction', action: 3, steps: [{ type: 'sound', file: 'a;b' }] }, /step 1: file/],
    ['pose: no widths', { op: 'pose' }, /^widths: not an object/],
    ['pose: widths as a list', { op: 'pose', widths: [1500] }, /^widths: not an object/],
    ['pose: no channel in the widths', { op: 'pose', widths: {} }, /^widths: not an object/],
    ['pose: a channel the definition lacks', { op: 'pose', widths: { 0: 1500, 8: 1500 } }, /^widths: "8" is not a channel/],
    ['pose: a width beyond its channel\'s range, the channel named', () => ({ op: 'pose', widths: { 0: 1500, 3: range.max + 1 } }),
      /^widths: CH3: not in the channel's range/],
    ['pose: a time too long', { op: 'pose', widths: { 0: 1500 }, time: 60001 }, /^time/],
    ['record: no on', { op: 'record' }, /^on: not true or false/],
    ['record: on as text', { op: 'record', on: 'yes' }, /^on: not true or false/],
  ];
  for (const [name, message, error] of cases) {
    test(name, async () => {
      const answer = await ask(socket, typeof message === 'function' ? message() : message);
      assert.equal(answer.ok, false);
      assert.match(answer.error, error);
    });
  }

  test('a binary message', async () => {
    const seen = socket.messages.length;
    socket.ws.send(Buffer.from('{"op":"stop"}'), { binary: true });
    for (let i = 0; i < 200 && !socket.messages.slice(seen).some((m) => m.type === 'reply'); i++) await new Promise((r) => setTimeout(r, 10));
    assert.match(socket.messages.slice(seen).find((m) => m.type === 'reply').error, /must be text/);
  });

  test('an action that then fails to load is refused with the loader\'s message, the old file kept', async () => {
    const file = join(studio.dir, 'walk/walk.act');
    const old = readFileSync(file, 'utf8');
    const answer = await ask(socket, { op: 'saveAction', action: 1, steps: [{ type: 'move', frame: 42, time: 100 }] });
    assert.equal(answer.ok, false);
    assert.match(answer.error, /42|frame/i);
    assert.equal(readFileSync(file, 'utf8'), old);
  });

  test('a message over the size bound closes that socket only', async () => {
    const big = await open(`/socket?token=${studio.token}`);
    const closed = new Promise((done) => big.ws.on('close', (code) => done(code)));
    big.ws.send(JSON.stringify({ op: 'stop', pad: 'a'.repeat(20000) }));
    assert.equal(await closed, 1009);
    const answer = await ask(socket, { op: 'pause' });
    assert.match(answer.error, /no action is playing/);
  });

  test('nothing moved: no servo pulse on any pin', async () => {
    const { trace } = studio;
    const status = await studio.stop();
    studio = null;
    assert.equal(status, 0);
    for (const pin of PINS) assert.deepEqual(servoPulses(trace, pin), [], pin);
  });
});

describe('true answers', () => {
  let faulty;
  let socket;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const lastState = () => socket.messages.filter((m) => m.type === 'state').at(-1);
  before(async () => {
    // The servo on S3 (CH2) never answers a reading.
    faulty = await startStudio(['--sim-fault=S3:no-reply']);
    socket = await openSocket(faulty, `/socket?token=${faulty.token}`);
    for (let i = 0; i < 500 && !lastState(); i++) await sleep(10);
  });
  after(async () => {
    socket.ws.close();
    await faulty.stop();
  });

  test('read pose names the servo that did not answer, on the page and on the console', async () => {
    const answer = await ask(socket, { op: 'read' });
    assert.equal(answer.ok, false);
    assert.match(answer.error, /CH2 \(S3\)/);
    assert.deepEqual(answer.unread, [{ channel: 2, pin: 2 }]);
    assert.equal(answer.positions[2], null);
    assert.ok(answer.positions[0] > 0);
    assert.match(faulty.output(), /fail to read the position of channel 2 \(PIN S3\)/);
    for (let i = 0; i < 100 && !(lastState().unread ?? []).includes(2); i++) await sleep(10);
    assert.deepEqual(lastState().unread, [2]);
  });

  test('add frame refuses a pose with an unread servo unless that channel is kept unchanged', async () => {
    const file = join(faulty.dir, 'walk/walk.frm');
    const old = readFileSync(file, 'utf8');
    const refused = await ask(socket, { op: 'addFrame' });
    assert.equal(refused.ok, false);
    assert.match(refused.error, /CH2 \(S3\).*keep/);
    assert.equal(readFileSync(file, 'utf8'), old);
    const bad = await ask(socket, { op: 'addFrame', keep: ['2'] });
    assert.match(bad.error, /keep/);
    const kept = await ask(socket, { op: 'addFrame', keep: [2] });
    assert.equal(kept.ok, true, kept.error);
    const added = readFileSync(file, 'utf8').slice(old.length);
    assert.match(added, new RegExp(`^\\[Frame ${kept.frame}\\]\\n`));
    assert.match(added, /\nchannel2 = 0\n/);
    assert.doesNotMatch(added, /\nchannel[01] = 0\n/);
  });

  test('moving one slider never stops another servo still on its way', async () => {
    const range = socket.messages.find((m) => m.type === 'hello').channels[0];
    assert.equal((await ask(socket, { op: 'move', channel: 0, width: range.min })).ok, true);
    for (let i = 0; i < 300 && !(lastState().widths[0] === range.min && !lastState().playing); i++) await sleep(10);
    // CH0 travels the whole range (about a second); CH1 starts a short move while it does.
    assert.equal((await ask(socket, { op: 'move', channel: 0, width: range.max })).ok, true);
    await sleep(150);
    assert.equal((await ask(socket, { op: 'move', channel: 1, width: 1600 })).ok, true);
    for (let i = 0; i < 300 && lastState().playing; i++) await sleep(10);
    await sleep(100);
    assert.deepEqual([lastState().widths[0], lastState().widths[1]], [range.max, 1600]);
  });

  test('the steering requests steer the action playing as the demo\'s keys do', { timeout: 30000 }, async () => {
    const waitFor = async (ok) => { for (let i = 0; i < 500 && !ok(lastState()); i++) await sleep(10); assert.ok(ok(lastState())); };
    assert.equal((await ask(socket, { op: 'play', command: 'W' })).ok, true);
    await waitFor((state) => state.action && !state.paused);
    const steps = [
      [{ op: 'pause' }, true, (state) => state.paused, /Paused\./],
      [{ op: 'pause' }, /already paused/],
      [{ op: 'resume' }, true, (state) => !state.paused, /Play\./],
      [{ op: 'resume' }, /not paused/],
      [{ op: 'step' }, true, (state) => state.action, /Skip\./],
      [{ op: 'back' }, true, (state) => state.action],
      [{ op: 'end' }, true, (state) => !state.action, /Stop\n/],
      [{ op: 'step' }, /no action is playing/],
    ];
    for (const [request, expect, reached, said] of steps) {
      const seen = faulty.output().length;
      const answer = await ask(socket, request);
      if (expect instanceof RegExp) {
        assert.equal(answer.ok, false, request.op);
        assert.match(answer.error, expect);
        continue;
      }
      assert.equal(answer.ok, true, `${request.op}: ${answer.error}`);
      await waitFor(reached);
      if (said) assert.match(faulty.output().slice(seen), said, request.op);
    }
  });
});

describe('state keyed by channel', () => {
  test('a definition without CH6: each value under its own channel number', async () => {
    const gap = await startStudio([], (walk) => {
      const file = join(walk, 'walk.def');
      writeFileSync(file, readFileSync(file, 'utf8').replace(/^CH6 = .*\n/m, ''));
    });
    try {
      const socket = await openSocket(gap, `/socket?token=${gap.token}`);
      const states = () => socket.messages.filter((m) => m.type === 'state');
      for (let i = 0; i < 500 && states().length === 0; i++) await sleep(10);
      const channels = socket.messages[0].channels.map((c) => c.channel);
      assert.deepEqual(channels, [0, 1, 2, 3, 4, 5, 7]);
      assert.deepEqual(Object.keys(states().at(-1).widths), channels.map(String));
      assert.equal((await ask(socket, { op: 'move', channel: 7, width: 1700 })).ok, true);
      for (let i = 0; i < 300 && states().at(-1).widths[7] !== 1700; i++) await sleep(10);
      const last = states().at(-1);
      assert.equal(last.widths[7], 1700);
      assert.equal(last.widths[6], undefined);
      const read = await ask(socket, { op: 'read' });
      assert.deepEqual(Object.keys(read.positions), channels.map(String));
      socket.ws.close();
    } finally {
      await gap.stop();
    }
  });
});
