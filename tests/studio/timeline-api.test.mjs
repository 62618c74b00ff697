// The timeline of an action, saveFrame and play from a step, through the socket alone, on the
// walk example: the timeline of a flowing action is what its play sends (the trace), saveFrame
// changes only the channels it names, and play from a step starts with that step's move.
import assert from 'node:assert/strict';
import { appendFileSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { PINS, ask, openSocket, servoPulses, startStudio, widthUs } from './studio.mjs';

// A flowing action on the walk's frames; the walk plays it from its home pose (frame 0) once the
// init action no longer comes first.
const FLOW_ACTION = '\n[Action 4]\n; walk, flowing\nMoveToFrame = 1, 400ms, flow\nMoveToFrame = 2, 400ms, flow\n'
  + 'MoveToFrame = 1, 400ms, flow\nMoveToFrame = 2, 400ms, flow\nMoveToFrame = 0, 400ms, flow\n';
const prepare = (walk) => {
  appendFileSync(join(walk, 'walk.act'), FLOW_ACTION);
  const def = join(walk, 'walk.def');
  writeFileSync(def, readFileSync(def, 'utf8').replace(/^initaction = 0\n/m, ''));
};

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const lastState = (socket) => socket.messages.filter((m) => m.type === 'state').at(-1);
async function playedOut(socket) {
  await sleep(100);
  for (let i = 0; i < 1000 && lastState(socket)?.playing !== false; i++) await sleep(10);
  assert.equal(lastState(socket).playing, false, 'the action ended');
}

// The times (ns) at which the trace marks a move's start.
function moveMarks(trace) {
  let id = null;
  let now = 0;
  const found = [];
  for (const line of readFileSync(trace, 'utf8').split('\n')) {
    const v = line.match(/^\$var integer 32 (\S+) move \$end/);
    if (v) id = v[1];
    else if (line.startsWith('#')) now = Number(line.slice(1));
    else if (id !== null && line.startsWith('b') && line.endsWith(` ${id}`) && parseInt(line.slice(1), 2) > 0) found.push(now);
  }
  return found;
}

// The servo pulses of a pin from the first one that follows a gap of 100 ms (the servos were
// released) on: [ms after that one, width].
function playedPulses(trace, pin) {
  const all = servoPulses(trace, pin);
  let first = 0;
  for (let i = 1; i < all.length; i++) if (all[i][0] - all[i - 1][0] > 100e6) first = i;
  return all.slice(first).map((p) => [(p[0] - all[first][0]) / 1e6, widthUs(p)]);
}

describe('the timeline of a flowing action', () => {
  let studio;
  let timeline;
  before(async () => {
    // The virtual speaker marks each move's start in the trace.
    studio = await startStudio(['--sim-audio=speaker.wav'], prepare);
    const socket = await openSocket(studio, `/socket?token=${studio.token}`);
    try {
      timeline = await ask(socket, { op: 'timeline', action: 4, curve: true });
      assert.equal(timeline.ok, true, timeline.error);
      assert.equal((await ask(socket, { op: 'play', action: 4 })).ok, true);
      await playedOut(socket);
    } finally {
      socket.ws.close();
    }
    assert.equal(await studio.stop(), 0);
  });

  test('gives its steps, times and a lane per channel from the home pose', () => {
    assert.equal(timeline.action, 4);
    assert.equal(timeline.period, 20);
    assert.deepEqual(timeline.from, { 0: 1500, 1: 1480, 2: 1500, 3: 1500, 4: 1515, 5: 1500, 6: 1510, 7: 1500 });
    assert.deepEqual(timeline.steps.map((s) => [s.index, s.type, s.frame, s.profile]),
      [[0, 'move', 1, 'flow'], [1, 'move', 2, 'flow'], [2, 'move', 1, 'flow'], [3, 'move', 2, 'flow'], [4, 'move', 0, 'flow']]);
    for (let i = 1; i < 5; i++) assert.equal(timeline.steps[i].start, timeline.steps[i - 1].end);
    assert.equal(timeline.duration, timeline.steps[4].end);
    assert.equal(timeline.cut, undefined);
    assert.deepEqual(Object.keys(timeline.lanes), ['0', '1', '2', '3', '4', '5', '6', '7']);
    for (const lane of Object.values(timeline.lanes)) assert.equal(lane.length, timeline.times.length);
    // The curve passes frame 2 (CH0 1650) without stopping and ends on frame 0.
    assert.ok(Math.max(...timeline.lanes[0]) >= 1640);
    assert.equal(timeline.lanes[0].at(-1), 1500);
  });

  test('every pulse of its play is the curve\'s width at the ms the engine read for it, within 1 us', () => {
    const moves = timeline.steps.filter((s) => s.type === 'move');
    const marks = moveMarks(studio.trace);
    assert.equal(marks.length >= moves.length, true, `${marks.length} moves marked`);
    const begun = marks.slice(-moves.length);  // the action's moves, after the home pose's
    const end = timeline.duration;
    // The engine's clock reads whole ms from an origin the trace does not show: the one ms of it
    // that fits. Each move's time counts from its start, or from the end of the move before.
    const check = (origin, report) => {
      const ms = (ns) => Math.floor((ns - origin) / 1e6);
      const starts = [];
      moves.forEach((move, k) => starts.push(k > 0 && move.continued ? starts[k - 1] + moves[k - 1].played : ms(begun[k])));
      const wrong = [];
      for (const [channel, pin] of Object.keys(timeline.lanes).map((c) => [c, PINS[c]])) {
        const received = servoPulses(studio.trace, pin).filter(([rise]) => rise > begun[0] && rise < begun[0] + (end + 100) * 1e6);
        received.forEach((pulse, i) => {
          const width = widthUs(pulse);
          // A pulse between two updates repeats the one before.
          if (i > 0 && width === widthUs(received[i - 1])) return;
          const k = begun.findLastIndex((at) => at <= pulse[0]);
          const curve = moves[k].curve[channel];
          const read = ms(pulse[0]) - starts[k];
          const near = [read, read - 1].some((e) => Math.abs(curve[Math.min(Math.max(e, 0), curve.length - 1)] - width) <= 1);
          if (!near) wrong.push(`CH${channel} at ${((pulse[0] - begun[0]) / 1e6).toFixed(2)} ms (move ${k}, ${read} ms into it): ${width} us, the curve ${curve[Math.min(read, curve.length - 1)]} us`);
        });
      }
      if (report) assert.deepEqual(wrong, [], `the clock's origin at ${origin} ns into a ms`);
      return wrong.length;
    };
    let best = 0;
    for (let origin = 0; origin < 1e6; origin += 5000) if (check(origin) < check(best)) best = origin;
    check(best, true);
  });
});

describe('saveFrame and play from a step', () => {
  let studio;
  let socket;
  let frames;
  before(async () => {
    studio = await startStudio([], prepare);
    socket = await openSocket(studio, `/socket?token=${studio.token}`);
    frames = join(studio.dir, 'walk/walk.frm');
  });
  after(async () => {
    socket?.ws.close();
    if (studio) await studio.stop();
  });

  test('replaces only the given channels of the frame, before their offsets', async () => {
    const old = readFileSync(frames, 'utf8');
    // CH1 takes 1600 - (-20); CH6, which frame 1 leaves out, gets a line: 1510 - 10.
    const answer = await ask(socket, { op: 'saveFrame', frame: 1, widths: { 0: 1400, 1: 1600, 6: 1510 } });
    assert.equal(answer.ok, true, answer.error);
    const expected = old.replace('[Frame 1]\n; left leg forward\nchannel0 = 1350\nchannel1 = 1600\n',
      '[Frame 1]\n; left leg forward\nchannel0 = 1400\nchannel1 = 1620\n')
      .replace('channel5 = 1550\n\n[Frame 2]', 'channel5 = 1550\nchannel6 = 1500\n\n[Frame 2]');
    assert.notEqual(expected, old);
    assert.equal(readFileSync(frames, 'utf8'), expected);
    const timeline = await ask(socket, { op: 'timeline', action: 1 });
    assert.equal(timeline.lanes[0][19], 1400, 'the demo was loaded again');
  });

  test('refuses a width out of range or a channel the definition lacks, naming it, and writes nothing', async () => {
    const old = readFileSync(frames, 'utf8');
    const cases = [
      [{ frame: 1, widths: { 3: 5000 } }, /^widths: CH3: not in the channel's range \d+\.\.\d+ us$/],
      [{ frame: 1, widths: { 9: 1500 } }, /^widths: "9" is not a channel of the definition$/],
      [{ frame: 1, widths: {} }, /^widths: not an object of widths keyed by channel number$/],
      [{ frame: 1, widths: [1500] }, /^widths: not an object of widths keyed by channel number$/],
      [{ frame: 1, widths: { 0: 1500.5 } }, /^widths: CH0: not in the channel's range/],
      [{ frame: 77, widths: { 0: 1500 } }, /^frame: no frame 77$/],
    ];
    for (const [fields, error] of cases) {
      const answer = await ask(socket, { op: 'saveFrame', ...fields });
      assert.equal(answer.ok, false, JSON.stringify(fields));
      assert.match(answer.error, error);
    }
    assert.equal(readFileSync(frames, 'utf8'), old);
  });

  test('play from a step starts with that step\'s move; a step the action lacks is refused', async () => {
    const refused = await ask(socket, { op: 'play', action: 1, from: 5 });
    assert.deepEqual([refused.ok, refused.error], [false, 'from: not a step of the action']);
    // Action 1 from its step 3: to frame 2 (CH0 1650), then frame 0; from the start it would
    // go to frame 1 (CH0 1400 since the save) first.
    assert.equal((await ask(socket, { op: 'play', action: 1, from: 3 })).ok, true);
    await playedOut(socket);
    assert.equal(await studio.stop(), 0);
    const widths = playedPulses(studio.trace, 'S1').map(([, w]) => w);
    studio = null;
    const moved = widths.find((w) => w !== 1500);
    assert.ok(moved > 1500, `CH0 first moved to ${moved}`);
    assert.equal(Math.max(...widths), 1650);
    assert.ok(Math.min(...widths) >= 1500, `CH0 went down to ${Math.min(...widths)}`);
  });
});
