// The studio's requests without a browser: every bad request is refused with an answer and
// moves nothing; a good one is answered.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { request } from 'node:http';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { PINS, ask, openSocket, servoPulses, startStudio } from './studio.mjs';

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

const open = (path, headers) => openSocket(studio, path, headers);

describe('HTTP requests', () => {
  const cases = [
    { name: 'no token', path: '/', status: 403, expect: /token/ },
    { name: 'a wrong token', path: '/?token=00000000000000000000000000000000', status: 403 },
    { name: 'a token one digit short', path: () => `/?token=${studio.token.slice(1)}`, status: 403 },
    { name: 'a wrong cookie', path: '/studio.js', headers: () => ({ cookie: `kelvra_studio_${new URL(studio.base).port}=x` }), status: 403 },
    { name: 'another origin', path: () => `/?token=${studio.token}`, headers: () => ({ origin: 'http://evil.example' }), status: 403, expect: /origin/ },
    { name: 'an origin on another port', path: () => `/?token=${studio.token}`, headers: () => ({ origin: 'http://127.0.0.1:1' }), status: 403 },
    { name: 'a POST', path: () => `/?token=${studio.token}`, method: 'POST', body: 'x', status: 405 },
    { name: 'an unknown file', path: () => `/etc/passwd?token=${studio.token}`, status: 404 },
    { name: 'a header too large', path: () => `/?token=${studio.token}`, headers: () => ({ 'x-big': 'a'.repeat(10000) }), status: 431 },
    { name: 'a body too large', path: () => `/?token=${studio.token}`, method: 'POST', body: 'a'.repeat(20000), status: 413 },
    { name: 'the page with its token', path: () => `/?token=${studio.token}`, status: 200, expect: /Kelvra studio/ },
    { name: 'the script with the cookie', path: '/studio.js', headers: () => ({ cookie: `kelvra_studio_${new URL(studio.base).port}=${studio.token}` }), status: 200, expect: /WebSocket/ },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const path = typeof c.path === 'function' ? c.path() : c.path;
      const headers = c.headers ? c.headers() : {};
      const answer = await get(path, { method: c.method, headers, body: c.body });
      assert.equal(answer.status, c.status, answer.text);
      if (c.expect) assert.match(answer.text, c.expect);
      if (c.status === 200) assert.match(answer.headers['content-security-policy'], /default-src 'self'/);
    });
  }

  test('the first answer sets the token as a cookie only for this server', async () => {
    const answer = await get(`/?token=${studio.token}`);
    assert.match(answer.headers['set-cookie'][0], new RegExp(`^kelvra_studio_\\d+=${studio.token}; Path=/; HttpOnly; SameSite=Strict`));
  });
});

describe('socket opening', () => {
  const refused = [
    { name: 'no token', path: '/socket', headers: {} },
    { name: 'another origin', path: () => `/socket?token=${studio.token}`, headers: { origin: 'http://evil.example' } },
    { name: 'another path', path: () => `/other?token=${studio.token}`, headers: {} },
  ];
  for (const c of refused) {
    test(`refused: ${c.name}`, async () => {
      const path = typeof c.path === 'function' ? c.path() : c.path;
      await assert.rejects(open(path, c.headers), /refused 40[34]/);
    });
  }
  test('its own origin and the token: the definition first', async () => {
    const socket = await open(`/socket?token=${studio.token}`, { origin: studio.base });
    for (let i = 0; i < 100 && socket.messages.length === 0; i++) await new Promise((r) => setTimeout(r, 10));
    const hello = socket.messages[0];
    assert.equal(hello.type, 'hello');
    assert.deepEqual(hello.channels.map((c) => `${c.name}:S${c.pin + 1}`),
      ['CH0:S1', 'CH1:S2', 'CH2:S3', 'CH3:S4', 'CH4:S5', 'CH5:S6', 'CH6:S9', 'CH7:S10']);
    assert.deepEqual(hello.commands.map((c) => c.key), ['A', 'W', 'S', 'F1']);
    socket.ws.close();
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
    assert.deepEqual(lastState().widths.slice(0, 2), [range.max, 1600]);
  });
});
