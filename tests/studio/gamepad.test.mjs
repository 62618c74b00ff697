// The gamepad on the page, with a scripted pad in place of navigator.getGamepads: two sticks bound
// to two channels move their servos over the channels' ranges, the pad's STOP button releases
// them, and a recording of 5 s becomes 250 frames and an action whose replay sends the pulses sent
// while recording (the trace). Then the record request's refusals, without a browser.
import assert from 'node:assert/strict';
import { appendFileSync, linkSync, readFileSync, unlinkSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { ask, openBrowser, openSocket, servoPulses, startStudio, widthUs } from './studio.mjs';

// The sticks' channels (the hips, S1 and S4; no offset) get ranges of their own.
const LIMITS = '\n[Limits]\nCH0 = 1100us..1900us\nCH3 = 1000us..2000us\n';
const STOP_BUTTON = 9;

// The scripted pad: its left stick's X and right stick's Y swing (or hold `fixed`), its button 9
// is down while `stop`.
function scriptedPad(stopButton) {
  const state = { since: performance.now(), fixed: [0, 0, 0, 0], moving: false, stop: false };
  window.scriptedPad = state;
  const pad = { id: 'scripted pad', index: 0, connected: true, mapping: 'standard', timestamp: 0, axes: [0, 0, 0, 0], buttons: [] };
  navigator.getGamepads = () => {
    const t = (performance.now() - state.since) / 1000;
    pad.axes = state.moving ? [0.8 * Math.sin(2 * Math.PI * t / 4), 0, 0, 0.8 * Math.sin(2 * Math.PI * t / 3)] : [...state.fixed];
    pad.buttons = Array.from({ length: 17 }, (_, i) => {
      const down = i === stopButton && state.stop;
      return { pressed: down, touched: down, value: down ? 1 : 0 };
    });
    pad.timestamp = performance.now();
    return [pad, null, null, null];
  };
}

let studio;
let browser;
let page;

before(async () => {
  studio = await startStudio([], (walk) => appendFileSync(join(walk, 'walk.def'), LIMITS));
  ({ browser, page } = await openBrowser());
  await page.addInitScript(scriptedPad, STOP_BUTTON);
  await page.goto(studio.url);
  await page.waitForSelector('#link.ok');
});

after(async () => {
  if (browser) await browser.close();
  if (studio) await studio.stop();
});

const padRow = (channel) => page.locator(`#padChannels tr[data-channel="${channel}"]`);
const widthShown = async (channel) => (await page.locator(`#channels tr[data-channel="${channel}"] .width`).textContent()).replace(' us', '');
const sendsShown = async (channel) => (await padRow(channel).locator('.sends').textContent()).replace(' us', '');

test('two sticks bound to two channels move their servos over the channels\' ranges', async () => {
  await page.waitForFunction(() => document.querySelector('#pad').value === '0');
  await padRow(0).locator('select').selectOption('a0');
  await padRow(3).locator('select').selectOption('a3');
  await padRow(3).locator('input[type=checkbox]').check();
  await page.selectOption('#padStop', String(STOP_BUTTON));
  await page.evaluate(() => { window.scriptedPad.fixed = [0.5, 0, 0, -0.25]; });
  await page.check('#padOn');
  // CH0: 1100 + 0.75 * 800; CH3, inverted: 1000 + 0.625 * 1000.
  await page.waitForFunction(() => document.querySelector('#channels tr[data-channel="3"] .width').textContent === '1625 us');
  assert.deepEqual([await widthShown(0), await widthShown(3)], ['1700', '1625']);
  assert.deepEqual([await sendsShown(0), await sendsShown(3)], ['1700', '1625']);
  assert.equal(await widthShown(2), '1500');
  // Swinging, the servos follow each stick; held still, they hold what it gives.
  await page.evaluate(() => { window.scriptedPad.moving = true; });
  await page.waitForTimeout(700);
  await page.evaluate(() => { window.scriptedPad.fixed = window.navigator.getGamepads()[0].axes; window.scriptedPad.moving = false; });
  await page.waitForTimeout(300);
  const held = [await sendsShown(0), await sendsShown(3)];
  assert.notDeepEqual(held, ['1700', '1625']);
  assert.deepEqual([await widthShown(0), await widthShown(3)], held);
});

let recorded;  // the record's reply

test('recording 5 s of the sticks adds 250 frames and an action of 20 ms moves to them', async () => {
  const walk = join(studio.dir, 'walk');
  const frames = readFileSync(join(walk, 'walk.frm'), 'utf8');
  await page.evaluate(() => { window.scriptedPad.since = performance.now(); window.scriptedPad.moving = true; });
  await page.waitForTimeout(200);
  // The two buttons pressed 5 s apart by the page's own clock.
  await page.evaluate(() => {
    document.querySelector('#record').click();
    setTimeout(() => document.querySelector('#recordEnd').click(), 5000);
  });
  await page.waitForFunction(() => document.querySelector('#record + .result')?.textContent === 'done');
  await page.waitForFunction(() => /^added as action/.test(document.querySelector('#recordEnd + .result')?.textContent),
    null, { timeout: 10000 });
  await page.evaluate(() => { window.scriptedPad.fixed = window.navigator.getGamepads()[0].axes; window.scriptedPad.moving = false; });
  const result = await page.locator('#recordEnd + .result').textContent();
  const [, action, count] = result.match(/^added as action (\d+) \((\d+) frames\)$/).map(Number);
  // 5 s of 20 ms periods; the page's timer may be late by a few periods on a loaded host.
  assert.ok(count >= 249 && count <= 255, result);
  const added = readFileSync(join(walk, 'walk.frm'), 'utf8');
  assert.ok(added.startsWith(frames), 'the frame file only grows');
  const numbers = [...added.slice(frames.length).matchAll(/\[Frame (\d+)\]/g)].map((m) => Number(m[1]));
  assert.equal(numbers.length, count);
  const first = numbers[0];
  assert.deepEqual(numbers, numbers.map((_, i) => first + i));
  const steps = readFileSync(join(walk, 'walk.act'), 'utf8').split(`[Action ${action}]\n`)[1];
  assert.equal(steps, numbers.map((n) => `MoveToFrame = ${n}, 10ms, linear\n`).join(''));
  // Each frame's hips, as the file holds them (no offset on these channels).
  const frame = (n) => {
    const block = added.slice(added.indexOf(`[Frame ${n}]`)).split(/\n\n|\n\[/)[0];
    return [0, 3].map((c) => Number(block.match(new RegExp(`channel${c} = (\\d+)`))[1]));
  };
  recorded = { action, count, frames: numbers.map(frame) };
  assert.ok(new Set(recorded.frames.map(String)).size > count / 2, 'the sticks moved while recording');
});

test('the recorded action plays; the pad\'s STOP button releases every servo', async () => {
  await page.click(`button[data-action="${recorded.action}"]`);
  await page.waitForFunction(() => document.querySelector('#status').textContent === 'playing');
  await page.waitForFunction(() => document.querySelector('#status').textContent === 'holding', null, { timeout: 15000 });
  await page.evaluate(() => { window.scriptedPad.stop = true; });
  await page.waitForFunction(() => document.querySelector('#status').textContent === 'released');
  assert.equal(await page.locator('#padOn').isChecked(), false);
  await page.evaluate(() => { window.scriptedPad.stop = false; });
});

// The hips' pulses of a trace as pairs, one per period.
function hipPulses(trace) {
  const left = servoPulses(trace, 'S1');
  const right = servoPulses(trace, 'S4');
  const pairs = [];
  for (let i = 0, j = 0; i < left.length && j < right.length;) {
    const apart = left[i][0] - right[j][0];
    if (Math.abs(apart) < 2e6) pairs.push([widthUs(left[i++]), widthUs(right[j++])]);
    else if (apart < 0) i++;
    else j++;
  }
  return pairs;
}

// The first run of pulses, from `from` on, that goes through the poses of `frames` in order: each
// pulse within `tolerance` us of the pose it is at or of the next one (a pose may be pulsed for
// more periods or fewer than it has frames: a loaded host stretches a period now and then). With
// tolerance 0 the run's poses are the frames' exactly. { start, last (the first pulse of the last
// pose), end, largest difference }, or null.
function playedAt(pulses, recorded, tolerance, from = 0) {
  const gap = (p, f) => Math.max(Math.abs(p[0] - f[0]), Math.abs(p[1] - f[1]));
  const frames = recorded.filter((f, i) => i === 0 || gap(f, recorded[i - 1]) > 0);
  for (let start = from; start < pulses.length; start++) {
    if (gap(pulses[start], frames[0]) > tolerance) continue;
    let at = 0;
    let largest = 0;
    let last = start;
    let i = start;
    for (; i < pulses.length; i++) {
      if (at + 1 < frames.length && gap(pulses[i], frames[at + 1]) <= tolerance) {
        if (++at === frames.length - 1) last = i;
      } else if (gap(pulses[i], frames[at]) > tolerance) break;
      largest = Math.max(largest, gap(pulses[i], frames[at]));
    }
    if (at === frames.length - 1) return { start, last, end: i, largest };
  }
  return null;
}

test('the replay sends the pulses sent while recording, within 2 us', async () => {
  const { trace } = studio;
  assert.equal(await studio.stop(), 0);
  studio = null;
  const pulses = hipPulses(trace);
  // While recording the servos were sent the frames' poses exactly, and no other.
  const recording = playedAt(pulses, recorded.frames, 0);
  assert.ok(recording, 'the frames are not the pulses sent while recording');
  const replay = playedAt(pulses, recorded.frames, 2, recording.end);
  assert.ok(replay, 'the replay does not send the recorded pulses within 2 us');
  // Each frame for a period, as recorded; a loaded host makes the loop late for one now and then,
  // which then holds the frame before for a period more.
  const periods = replay.last - replay.start + 1;
  assert.ok(periods >= recorded.count - 1 && periods <= recorded.count * 1.2, `${periods} periods for ${recorded.count} frames`);
  console.log(`gamepad: ${recorded.count} frames recorded in 5 s; replayed in ${periods} periods, `
    + `largest difference ${replay.largest} us`);
});

test('record: refused while released or playing, ended and discarded by stop', async () => {
  const own = await startStudio();
  const socket = await openSocket(own, `/socket?token=${own.token}`);
  try {
    const cases = [
      [{ op: 'record', on: true }, 'the servos are released: move them to a pose first'],
      [{ op: 'record', on: false }, 'not recording'],
      [{ op: 'pose', widths: { 0: 1500, 3: 1500 }, time: 0 }, null],
      [{ op: 'record', on: true }, null],
      [{ op: 'record', on: true }, 'already recording'],
      [{ op: 'stop' }, null],
      [{ op: 'record', on: false }, 'not recording'],
      [{ op: 'play', action: 2 }, null],
      [{ op: 'record', on: true }, 'an action is playing: end it first'],
    ];
    for (const [request, error] of cases) {
      const answer = await ask(socket, request);
      assert.equal(answer.error, error ?? undefined, JSON.stringify(request));
    }
    assert.match(own.output(), /Recording discarded: the servos were released\./);
  } finally {
    socket.ws.close();
    await own.stop();
  }
});

test('record: a recording that cannot be saved is kept, and saved when asked again', async () => {
  // The frame file has another name: the safe writer refuses to part them.
  const own = await startStudio([], (walk) => linkSync(join(walk, 'walk.frm'), join(walk, 'other.frm')));
  const socket = await openSocket(own, `/socket?token=${own.token}`);
  try {
    assert.equal((await ask(socket, { op: 'pose', widths: { 0: 1400 } })).ok, true);
    assert.equal((await ask(socket, { op: 'record', on: true })).ok, true);
    await new Promise((done) => setTimeout(done, 200));
    const refused = await ask(socket, { op: 'record', on: false });
    assert.match(refused.error, /hard link.*\(the recording is kept: end it again to save it\)$/);
    unlinkSync(join(own.dir, 'walk/other.frm'));
    const saved = await ask(socket, { op: 'record', on: false });
    assert.equal(saved.ok, true, saved.error);
    assert.ok(saved.count >= 9 && saved.count <= 20, `${saved.count} frames for 200 ms`);
    assert.deepEqual(saved.frames, [6, 6 + saved.count - 1]);
    assert.equal((await ask(socket, { op: 'record', on: false })).error, 'not recording');
  } finally {
    socket.ws.close();
    await own.stop();
  }
});
