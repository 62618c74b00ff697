// Named joints, safe ranges and mirror pairs from the definition: the page names each joint, its
// slider stops at the range, a request beyond it is refused, and a walk whose frames go past the
// range reaches the servo clamped to it (the trace); "mirror pose" moves to the reflected widths
// (the trace) and "mirror action" adds the mirrored frames and action to the files. A sound step
// names one of the sound files the studio lists, and plays on the robot once saved.
import assert from 'node:assert/strict';
import { appendFileSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { ROOT, ask, openBrowser, openSocket, servoPulses, startStudio, widthUs } from './studio.mjs';

// The walk's frames take the left hip to 1350 and 1650 us.
const NAMES = '\n[Names]\nCH0 = left hip\nCH3 = right hip\n[Limits]\nCH0 = 1400us..1600us\n'
  + '[Mirror]\nCH0 = CH3\nCH1 = CH4, 1480us, 1520us\nCH2 = CH5\nCH6 = CH7\n';

let studio;
let browser;
let page;

before(async () => {
  studio = await startStudio([], (walk) => appendFileSync(join(walk, 'walk.def'), NAMES));
  ({ browser, page } = await openBrowser());
  await page.goto(studio.url);
  await page.waitForSelector('#link.ok');
});

after(async () => {
  if (browser) await browser.close();
  if (studio) await studio.stop();
});

const slider = (channel) => page.locator(`#channels tr[data-channel="${channel}"] input[type=range]`);

test('each row names its joint; an unnamed channel keeps its number alone', async () => {
  const names = await page.locator('#channels tbody tr td:first-child').allTextContents();
  assert.equal(names[0], 'CH0 left hip (DEFAULT)');
  assert.equal(names[1], 'CH1 (DEFAULT)');
  assert.equal(names[3], 'CH3 right hip (DEFAULT)');
});

test('a slider spans its channel\'s range, the others the servo\'s', async () => {
  const span = async (channel) => [await slider(channel).getAttribute('min'), await slider(channel).getAttribute('max')];
  assert.deepEqual(await span(0), ['1400', '1600']);
  assert.deepEqual(await span(1), ['350', '4000']);
});

test('a slider pushed to its end stops at the range, and a request beyond it is refused', async () => {
  await slider(0).focus();
  await page.keyboard.press('End');
  await page.waitForFunction(() => document.querySelector('#channels tr[data-channel="0"] .width').textContent === '1600 us');
  const socket = await openSocket(studio, `/socket?token=${studio.token}`);
  try {
    const answer = await ask(socket, { op: 'move', channel: 0, width: 1700 });
    assert.equal(answer.ok, false);
    assert.equal(answer.error, "width: not in the channel's range 1400..1600 us");
  } finally {
    socket.ws.close();
  }
});

const widthShown = async (channel) => Number((await page.locator(`#channels tr[data-channel="${channel}"] .width`).textContent()).replace(' us', ''));
const holding = () => page.waitForFunction(() => document.querySelector('#status').textContent === 'holding');

test('walking past the range plays the frames clamped to it, said once per move', async () => {
  await page.click('button[data-command="A"]');
  await page.waitForFunction(() => document.querySelector('#status').textContent === 'playing');
  await holding();
  await page.click('button[data-command="W"]');
  await page.waitForFunction(() => document.querySelector('#status').textContent === 'playing');
  const seen = new Set();
  while (await page.locator('#status').textContent() === 'playing') {
    seen.add(await widthShown(0));
    await page.waitForTimeout(20);
  }
  assert.ok(Math.min(...seen) >= 1400 && Math.max(...seen) <= 1600 && seen.size > 3, `CH0 went through ${[...seen]}`);
  // The walk goes to frame 1 (1350) twice and to frame 2 (1650) twice: each move says it once.
  const log = readFileSync(join(studio.dir, 'zentrak.log'), 'utf8');
  assert.equal(log.match(/width 1350 of channel 0 is outside its range 1400\.\.1600 us; 1400 is sent/g)?.length, 2, log);
  assert.equal(log.match(/width 1650 of channel 0 is outside its range 1400\.\.1600 us; 1600 is sent/g)?.length, 2, log);
  assert.doesNotMatch(log, /REPEATED/);
});

// The pose mirrored, as the page shows it sent; the trace holds it at the end.
const MIRRORED = [1400, 1485, 1600, 1420];

test('mirror pose moves each channel to its partner\'s width reflected about the centres', async () => {
  const socket = await openSocket(studio, `/socket?token=${studio.token}`);
  try {
    assert.equal((await ask(socket, { op: 'frame', frame: 1, time: 200 })).ok, true);
  } finally {
    socket.ws.close();
  }
  await page.waitForFunction(() => document.querySelector('#channels tr[data-channel="1"] .width').textContent === '1580 us');
  await holding();
  const shown = async () => Promise.all([0, 1, 3, 4].map(widthShown));
  // Frame 1 as sent: CH0 1350 kept to 1400, CH1 1600 - 20 (its offset), CH3 1600, CH4 1500 + 15.
  assert.deepEqual(await shown(), [1400, 1580, 1600, 1515]);
  await page.click('#mirrorPose');
  await page.waitForFunction(() => document.querySelector('#mirrorPose + .result')?.textContent === 'done');
  await page.waitForFunction(() => document.querySelector('#channels tr[data-channel="4"] .width').textContent === '1420 us');
  await holding();
  // CH0 <- 1500 - (1600 - 1500); CH3 <- 1500 - (1400 - 1500); CH1 <- 1480 - (1515 - 1520);
  // CH4 <- 1520 - (1580 - 1480).
  assert.deepEqual(await shown(), MIRRORED);
});

test('mirror action adds the mirrored frames and a new action of the same steps on them', async () => {
  const walk = join(studio.dir, 'walk');
  const frames = readFileSync(join(walk, 'walk.frm'), 'utf8');
  const actions = readFileSync(join(walk, 'walk.act'), 'utf8');
  await page.selectOption('#editAction', '1');
  await page.click('#mirrorAction');
  await page.waitForFunction(() => document.querySelector('#mirrorAction + .result')?.textContent === 'added as action 4');
  // Frames 1, 2 and 0 become 6, 7 and 8, written before each channel's offset.
  const channels = (widths) => widths.map((w, c) => `channel${c} = ${w}\n`).join('') + new Array(24).fill(0).map((w, c) => `channel${c + 8} = 0\n`).join('');
  const frame6 = `[Frame 6]\n${channels([1400, 1505, 1450, 1650, 1405, 1550, 0, 0])}\n`;
  const after = readFileSync(join(walk, 'walk.frm'), 'utf8');
  assert.ok(after.startsWith(frames), 'the frame file only grows');
  assert.ok(after.slice(frames.length).startsWith(frame6), after.slice(frames.length, frames.length + 400));
  assert.match(after.slice(frames.length), /\[Frame 7\][^[]*\[Frame 8\]/);
  assert.equal(readFileSync(join(walk, 'walk.act'), 'utf8'), `${actions}\n[Action 4]\n`
    + 'MoveToFrame = 6, 400ms\nMoveToFrame = 7, 400ms\nMoveToFrame = 6, 400ms\nMoveToFrame = 7, 400ms\nMoveToFrame = 8, 400ms\n');
  await page.waitForSelector('#editAction option[value="4"]', { state: 'attached' });
});

test('an edit, undone and redone, saves as the edit; undone to the start, saves the file as it was', async () => {
  const file = join(studio.dir, 'walk/walk.act');
  const original = readFileSync(file, 'utf8');
  const time = page.locator('#steps tbody tr:first-child input[aria-label="time"]');
  const unsaved = () => page.locator('#unsaved').isVisible();
  const save = async () => {
    await page.click('#saveAction');
    await page.waitForFunction(() => document.querySelector('#saveAction + .result')?.textContent === 'done');
    await page.waitForFunction(() => !document.querySelector('#unsaved').checkVisibility());
  };
  await page.selectOption('#editAction', '2');
  await page.waitForFunction(() => document.querySelector('#steps tbody tr input[aria-label="time"]')?.value === '1200');
  await time.fill('900');
  await time.press('Tab');
  assert.equal(await unsaved(), true);
  await page.click('#undo');
  assert.equal(await time.inputValue(), '1200');
  assert.equal(await unsaved(), false);
  await page.click('#redo');
  assert.equal(await time.inputValue(), '900');
  await save();
  const edited = original.replace('MoveToFrame = 3, 1200ms', 'MoveToFrame = 3, 900ms');
  assert.notEqual(edited, original);
  assert.equal(readFileSync(file, 'utf8'), edited);
  await page.click('#undo');
  assert.equal(await unsaved(), true);
  await save();
  assert.equal(readFileSync(file, 'utf8'), original);
  assert.equal(await page.locator('#redo').isEnabled(), true);
  // A step the page adds is saved as it is: nothing is marked unsaved or changed on disk after.
  await page.click('#addStep');
  await save();
  assert.equal(await page.locator('#changedOnDisk').textContent(), '');
  assert.match(readFileSync(file, 'utf8'), /Pause = 500\nMoveToFrame = 0, 500ms\n/);
});

test('the trace: the left hip never left its range, and the robot ended in the mirrored pose', async () => {
  const { trace } = studio;
  assert.equal(await studio.stop(), 0);
  studio = null;
  const hip = servoPulses(trace, 'S1').map(widthUs);
  assert.equal(Math.min(...hip), 1400);
  assert.equal(Math.max(...hip), 1600);
  assert.deepEqual(['S1', 'S2', 'S4', 'S5'].map((pin) => widthUs(servoPulses(trace, pin).at(-1))), MIRRORED);
});

// A sound step offers the sound files of the demo's folder that the studio lists (the walk's own
// hello.wav among them); a name it does not list is refused, whatever the page sends. Saved, the
// new sound is decoded as the demo loads again and plays on the robot's speaker (the virtual
// board's recording), not in the page.
test('a sound step offers the folder\'s sound files, and the one saved plays on the robot', async () => {
  const recording = join(mkdtempSync(join(tmpdir(), 'kelvra-speaker-')), 'speaker.wav');
  const own = await startStudio([`--sim-audio=${recording}`], (walk) => {
    copyFileSync(join(ROOT, 'examples/dance/dance.wav'), join(walk, 'beat.WAV'));
    writeFileSync(join(walk, 'notes.txt'), 'not a sound');
    mkdirSync(join(walk, 'clips.wav'));
  });
  try {
    await page.goto(own.url);
    await page.waitForSelector('#link.ok');
    await page.selectOption('#editAction', '0');
    await page.click('#addStep');
    const row = page.locator('#steps tbody tr:last-child');
    await row.locator('select[aria-label="step type"]').selectOption('sound');
    const file = row.locator('select[aria-label="sound file"]');
    assert.deepEqual(await file.locator('option').allTextContents(), ['beat.WAV', 'hello.wav']);
    await file.selectOption('beat.WAV');
    await page.click('#saveAction');
    await page.waitForFunction(() => document.querySelector('#saveAction + .result')?.textContent === 'done');
    assert.match(readFileSync(join(own.dir, 'walk/walk.act'), 'utf8'), /\[Action 0\]\n; stand\nMoveToFrame = 0, 800ms\nplaysnd = beat\.WAV\n/);

    const socket = await openSocket(own, `/socket?token=${own.token}`);
    try {
      for (const name of ['notes.txt', 'clips.wav', '../walk/beat.WAV', 'missing.wav']) {
        const answer = await ask(socket, { op: 'saveAction', action: 2, steps: [{ type: 'sound', file: name }] });
        assert.equal(answer.error, "step 1: file: not one of the demo's sound files", name);
      }
    } finally {
      socket.ws.close();
    }

    await page.click('button[data-action="0"]');
    for (let i = 0; i < 500 && !own.output().includes('Play Audio beat.WAV...'); i++) await page.waitForTimeout(20);
    await page.waitForTimeout(500);
    assert.match(own.output(), /Play Audio beat\.WAV\.\.\.playing\n/);
    assert.equal(await page.locator('audio, video').count(), 0);
  } finally {
    assert.equal(await own.stop(), 0);
  }
  assert.ok(readFileSync(recording).subarray(44).some((byte) => byte !== 0), 'the robot\'s speaker played nothing');
});
