// The timeline on the page, in Debian's Chromium against kelvra-sim on the walk example: its lanes
// named after the joints, drags that edit the frame and action files (stopped at the range, undone
// and redone byte for byte), the profile saved, scrubbing that moves the robot only when "live" is
// ticked, play from here and loop. STUDIO_SHOTS=docs keeps its screenshots in docs/.
import assert from 'node:assert/strict';
import { appendFileSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';
import { ROOT, startStudio } from './studio.mjs';

const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';
const SHOTS = process.env.STUDIO_SHOTS ? join(ROOT, process.env.STUDIO_SHOTS) : mkdtempSync(join(tmpdir(), 'kelvra-shots-'));
// The right hip kept to 1300..1700 us; the left ankle's 100-us steps of the walk at 200 us/s take
// 500 ms, longer than their 400.
const DEFINITION = '\n[Names]\nCH0 = left hip\nCH1 = left knee\nCH3 = right hip\n'
  + '[Limits]\nCH2 = 200us/s\nCH3 = 1300us..1700us\n';

let studio;
let browser;
let page;
let frames;   // the files' paths
let actions;
const sent = [];  // every message the page sent on its socket

before(async () => {
  studio = await startStudio([], (walk) => appendFileSync(join(walk, 'walk.def'), DEFINITION));
  frames = join(studio.dir, 'walk/walk.frm');
  actions = join(studio.dir, 'walk/walk.act');
  browser = await chromium.launchPersistentContext(mkdtempSync(join(tmpdir(), 'kelvra-chromium-')), {
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
    viewport: { width: 1280, height: 1000 },
  });
  page = browser.pages()[0] ?? await browser.newPage();
  page.on('pageerror', (error) => { throw error; });
  page.on('websocket', (socket) => socket.on('framesent', (frame) => sent.push(JSON.parse(frame.payload))));
  await page.goto(studio.url);
  await page.waitForSelector('#link.ok');
  await showAction(1);
});

after(async () => {
  if (browser) await browser.close();
  if (studio) await studio.stop();
});

const read = (file) => readFileSync(file, 'utf8');
const files = () => [read(frames), read(actions)];

async function until(check, what, ms = 5000) {
  for (let waited = 0; waited < ms; waited += 20) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  assert.fail(`waited in vain for ${what}`);
}

async function showAction(number) {
  await page.selectOption('#editAction', `${number}`);
  await page.waitForFunction((n) => document.querySelector('#tlAction').textContent.startsWith(`${n}`)
    && document.querySelector('.tl-lanes'), number);
}

// A frame's point on a channel's lane: the step's index and the channel.
const point = (step, channel) => page.locator(`.tl-point[data-step="${step}"][data-channel="${channel}"]`);

async function drag(locator, dx, dy) {
  await locator.scrollIntoViewIfNeeded();
  const box = await locator.boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 5; i++) await page.mouse.move(x + (dx * i) / 5, y + (dy * i) / 5);
  await page.mouse.up();
}

// Does what changes a file, and waits for the timeline drawn again from the demo loaded again.
async function redrawn(change) {
  const drawn = await page.locator('#timeline').getAttribute('data-drawn');
  await change();
  await page.waitForFunction((n) => {
    const timeline = document.querySelector('#timeline');
    return timeline.dataset.drawn !== n && timeline.getAttribute('aria-busy') === 'false';
  }, drawn);
}

const frameText = (text, number) => text.match(new RegExp(`\\[Frame ${number}\\][^[]*`))[0];
const widthShown = async (channel) => Number((await page.locator(`#channels tr[data-channel="${channel}"] .width`).textContent()).replace(' us', ''));

test('a lane per channel, named after its joint, zoomed to its curve within its range; steps marked', async () => {
  const names = await page.locator('.tl-name .tl-label').allTextContents();
  assert.deepEqual(names, ['CH0 left hip', 'CH1 left knee', 'CH2', 'CH3 right hip', 'CH4', 'CH5', 'CH6', 'CH7']);
  assert.equal(await page.locator('.tl-lanes path').count(), 8);
  // The left hip goes 1350..1650: its lane shows that and a margin, far from the servo's 350..4000.
  const [low, high] = (await page.locator('.tl-name[data-channel="0"] .tl-range').textContent()).match(/\d+/g).map(Number);
  assert.ok(low < 1350 && low >= 1250 && high > 1650 && high <= 1750, `${low}..${high}`);
  // The right hip's lane stays within its range.
  const [rlow, rhigh] = (await page.locator('.tl-name[data-channel="3"] .tl-range').textContent()).match(/\d+/g).map(Number);
  assert.ok(rlow >= 1300 && rhigh <= 1700, `${rlow}..${rhigh}`);
  // Five moves, a point on each lane at each one's end; the ankle stretched them as the console says.
  assert.equal(await page.locator('.tl-point').count(), 5 * 8);
  assert.match(await page.locator('.tl-step[data-step="1"]').textContent(), /limited to \d+ ms by CH2/);

  await showAction(3);
  assert.match(await page.locator('.tl-names').textContent(), /sound/);
  assert.match(await page.locator('.tl-lanes').textContent(), /hello\.wav( \d+ ms| \(length unknown\))/);
  await showAction(2);
  assert.equal(await page.locator('.tl-lanes .tl-pause').count(), 1);
  await showAction(1);
});

test('a drag up and down changes the frame\'s width, stopped at the channel\'s range', async () => {
  const [before] = files();
  // Step 1 goes to frame 1, the right hip at 1600 us: far up, it stops at 1700.
  await redrawn(() => drag(point(0, 3), 0, -150));
  assert.match(frameText(read(frames), 1), /channel3 = 1700\n/);
  assert.equal(read(frames).replace('channel3 = 1700', 'channel3 = 1600'), before);
  assert.equal(await point(0, 3).getAttribute('data-value'), '1700');
  await redrawn(() => page.click('#undo'));
  assert.equal(read(frames), before);
});

test('drags undone and redone leave the files as the drags made them; all undone, as they were', async () => {
  const original = files();
  // The left hip of frame 2 down, then the first step's time longer.
  await redrawn(() => drag(point(1, 0), 0, 30));
  assert.notEqual(await point(1, 0).getAttribute('data-value'), '1650');
  await redrawn(() => drag(point(0, 0), 60, 0));
  const dragged = files();
  assert.ok(Number(frameText(dragged[0], 2).match(/channel0 = (\d+)\n/)[1]) < 1650, frameText(dragged[0], 2));
  assert.doesNotMatch(dragged[1], /\[Action 1\]\n; two steps\nMoveToFrame = 1, 400ms\n/);
  assert.equal(await page.locator('#unsaved').isVisible(), false);

  await redrawn(() => page.click('#undo'));
  assert.equal(read(actions), original[1]);
  await redrawn(() => page.keyboard.press('Control+y'));
  assert.deepEqual(files(), dragged);
  await page.click('#undo');
  await redrawn(() => page.click('#undo'));
  await until(() => read(frames) === original[0] && read(actions) === original[1], 'both undone');
  await page.click('#redo');
  await redrawn(() => page.click('#redo'));
  await until(() => read(frames) === dragged[0] && read(actions) === dragged[1], 'both redone');
  await page.keyboard.press('Control+z');
  await redrawn(() => page.keyboard.press('Control+z'));
  await until(() => read(frames) === original[0] && read(actions) === original[1], 'all undone');
  assert.equal(await page.locator('#unsaved').isVisible(), false);
});

test('a step\'s profile chosen on the timeline is saved with it', async () => {
  const before = read(actions);
  await redrawn(() => page.locator('.tl-step[data-step="1"] select').selectOption('smooth'));
  await until(() => read(actions).includes('; two steps\nMoveToFrame = 1, 400ms\nMoveToFrame = 2, 400ms, smooth\n'), 'the profile saved');
  assert.equal(read(actions), before.replace('MoveToFrame = 2, 400ms\nMoveToFrame = 1', 'MoveToFrame = 2, 400ms, smooth\nMoveToFrame = 1'));
  await page.waitForFunction(() => document.querySelector('.tl-step[data-step="1"] select')?.value === 'smooth');
  await redrawn(() => page.locator('.tl-step[data-step="1"] select').selectOption(''));
  assert.equal(read(actions), before);
});

// Somewhere in the action's third step, as a point on the lanes.
async function scrubTo(share) {
  await page.locator('.tl-step[data-step="2"]').scrollIntoViewIfNeeded();
  const box = await page.locator('.tl-lanes').boundingBox();
  const step = await page.locator('.tl-step[data-step="2"]').boundingBox();
  await page.mouse.click(step.x + step.width * share, box.y + box.height / 2);
}

const poseShown = () => page.evaluate(() => Object.fromEntries([...document.querySelectorAll('.tl-name[data-channel]')]
  .map((name) => [name.dataset.channel, Number.parseInt(name.querySelector('.tl-value').textContent, 10)])));

test('the cursor shows the pose at its time; the robot follows it only when live is ticked', async () => {
  const seen = sent.length;
  await scrubTo(0.5);
  const pose = await poseShown();
  assert.ok(Object.values(pose).every((w) => w >= 900 && w <= 2100), JSON.stringify(pose));
  assert.match(await page.locator('#tlCursor').textContent(), /cursor \d+ ms/);
  await page.waitForTimeout(300);
  assert.deepEqual(sent.slice(seen).filter((m) => m.op !== 'timeline'), [], 'scrubbing without live sent something');

  // A pose moves servos that hold one: frame 0 first.
  await page.click('#frames button[data-frame="0"]');
  await page.waitForFunction(() => document.querySelector('#status').textContent === 'holding');
  await page.check('#tlLive');
  await scrubTo(0.9);
  const live = await poseShown();
  // The reply shows beside the box.
  const reply = page.locator('label:has(#tlLive) + .result');
  await page.waitForFunction(() => !['', '…'].includes(document.querySelector('#tlLive').parentElement.nextElementSibling?.textContent ?? ''));
  assert.equal(await reply.textContent(), 'done');
  assert.ok(sent.slice(seen).some((m) => m.op === 'pose'));
  for (const [channel, width] of Object.entries(live))
    await page.waitForFunction(([c, w]) => document.querySelector(`#channels tr[data-channel="${c}"] .width`).textContent === `${w} us`, [channel, width]);
  await page.uncheck('#tlLive');
});

test('play from here plays the action from the step under the cursor', async () => {
  await scrubTo(0.5);
  const seen = sent.length;
  await page.evaluate(() => {
    window.hipPlayed = [];
    window.studio.listen((message) => { if (message.type === 'state' && message.action) window.hipPlayed.push(message.widths[0]); });
  });
  await page.click('#tlPlay');
  await until(() => sent.slice(seen).some((m) => m.op === 'play'), 'the play sent');
  assert.deepEqual(sent.slice(seen).filter((m) => m.op === 'play').map(({ action, from }) => ({ action, from })), [{ action: 1, from: 2 }]);
  await page.waitForFunction(() => document.querySelector('#tlPlay + .result')?.textContent === 'done');
  await page.waitForFunction(() => document.querySelector('#status').textContent === 'playing');
  await page.waitForFunction(() => document.querySelector('#status').textContent === 'holding');
  // It ends in frame 0, the last step's.
  assert.equal(await widthShown(0), 1500);
  // The left hip went to frame 1's 1350 and frame 2's 1650 once each: steps 3 to 5, not all five.
  const hip = await page.evaluate(() => window.hipPlayed);
  const visits = (near) => hip.filter((w, i) => near(w) && !near(hip[i - 1] ?? Number.NaN)).length;
  assert.deepEqual([visits((w) => w <= 1420), visits((w) => w >= 1580)], [1, 1], `${hip}`);
});

test('loop plays the action again when it ends, until STOP', async () => {
  const plays = () => sent.filter((m) => m.op === 'play').length;
  await scrubTo(0.5);
  await page.check('#tlLoop');
  await page.evaluate(() => {
    window.starts = 0;
    let playing = false;
    window.studio.listen((message) => {
      if (message.type !== 'state') return;
      if (message.action && !playing) window.starts++;
      playing = message.action;
    });
  });
  const first = plays();
  await page.click('#tlPlay');
  await until(() => plays() >= first + 3, 'played three times', 20000);
  assert.ok(await page.evaluate(() => window.starts) >= 2, 'the robot played once only');
  await page.click('#stop');
  assert.equal(await page.isChecked('#tlLoop'), false);
  const stopped = plays();
  await page.waitForTimeout(1500);
  assert.equal(plays(), stopped);
});

// The documentation's pictures: the walk with flowing steps, at a desktop's width and a phone's.
test('screenshots of a flowing action at desktop and phone widths', async () => {
  for (const step of [0, 1, 2, 3]) {
    const before = read(actions);
    await redrawn(() => page.locator(`.tl-step[data-step="${step}"] select`).selectOption('flow'));
    assert.notEqual(read(actions), before);
    assert.equal(await page.locator(`.tl-step[data-step="${step}"] select`).inputValue(), 'flow');
  }
  await scrubTo(0.4);
  await page.evaluate(() => { for (const note of document.querySelectorAll('#timeline .result')) note.remove(); });
  for (const [name, width] of [['timeline-desktop.png', 1280], ['timeline-phone.png', 390]]) {
    await page.setViewportSize({ width, height: 900 });
    await page.waitForTimeout(200);
    await page.locator('#timeline').scrollIntoViewIfNeeded();
    const section = await page.locator('#timeline').boundingBox();
    const top = await page.evaluate(() => window.scrollY);
    await page.screenshot({ path: join(SHOTS, name), clip: { x: 0, y: top + section.y - 8, width, height: section.height + 16 }, fullPage: true });
  }
  // At a phone's width the lanes scroll sideways within their box and the page does not.
  assert.ok(await page.evaluate(() => document.querySelector('.tl-scroll').scrollWidth > document.querySelector('.tl-scroll').clientWidth));
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 390));
  await page.setViewportSize({ width: 1280, height: 1000 });
});
