// The studio's page in Debian's Chromium, headless, against kelvra-sim on the walk example: what
// the page shows and what the pins then carry (the trace).
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';
import { PINS, ROOT, ask, openSocket, pulses, servoPulses, startStudio, widthUs } from './studio.mjs';

const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';
// Where the screenshots go: docs/ when they are made for the manual, else a scratch directory.
const SHOTS = process.env.STUDIO_SHOTS ? join(ROOT, process.env.STUDIO_SHOTS) : mkdtempSync(join(tmpdir(), 'kelvra-shots-'));

// The virtual board reads a position exact to 2 us. Through the port trap every port instruction
// costs a signal while the board runs in real time, so a reply is seen late and reads short
// (scripts/porttrap-check measures and explains it): there, 240 us.
const READ_TOLERANCE_US = process.env.KELVRA_STUDIO_PORTTRAP ? 240 : 2;

let studio;
let browser;
let page;

before(async () => {
  studio = await startStudio();
  // A new empty profile each run.
  browser = await chromium.launchPersistentContext(mkdtempSync(join(tmpdir(), 'kelvra-chromium-')), {
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport: { width: 1100, height: 1300 },
  });
  page = browser.pages()[0] ?? await browser.newPage();
  page.on('pageerror', (error) => { throw error; });
  watchErrors(page);
});

// What the browser's console would show as errors: messages, and answers that refused a file.
const consoleErrors = [];
function watchErrors(tab) {
  tab.on('console', (message) => { if (message.type() === 'error') consoleErrors.push(message.text()); });
  tab.on('response', (response) => { if (response.status() >= 400) consoleErrors.push(`${response.status()} ${response.url()}`); });
}
after(async () => {
  if (browser) await browser.close();
  if (studio) {
    await studio.stop();
    console.log(studio.output());  // what the console showed, for a failed step
  }
});

const width = (channel) => page.locator(`#channels tr[data-channel="${channel}"] .width`);
const status = () => page.locator('#status');
const say = () => page.locator('#message');

async function widthOf(channel) {
  const text = await width(channel).textContent();
  return text.endsWith(' us') ? Number(text.slice(0, -3)) : 0;
}

async function waitHolding() {
  await page.waitForFunction(() => document.querySelector('#status').textContent === 'holding');
}

// Clicks a button that starts a motion and waits until the motion is over.
async function play(selector) {
  await page.click(selector);
  await page.waitForFunction(() => document.querySelector('#status').textContent === 'playing');
  await waitHolding();
}

test('without the token the page says so, and connects once it is given', async () => {
  const tab = await browser.newPage();
  try {
    const answer = await tab.goto(studio.base + '/');
    assert.equal(answer.status(), 200);
    await tab.waitForFunction(() => document.querySelector('#link').textContent === 'no token');
    assert.match(await tab.locator('#message').textContent(), /token/);
    await tab.goto(studio.url);
    await tab.waitForSelector('#link.ok');
  } finally {
    await tab.close();
  }
});

test('with the token the page shows every channel of the walk robot', async () => {
  const answer = await page.goto(studio.url);
  assert.equal(answer.status(), 200);
  await page.waitForSelector('#link.ok');
  const names = await page.locator('#channels tbody tr td:first-child').allTextContents();
  assert.deepEqual(names.map((n) => n.split(' ')[0]), ['CH0', 'CH1', 'CH2', 'CH3', 'CH4', 'CH5', 'CH6', 'CH7']);
  assert.equal(await status().textContent(), 'released');
  await page.waitForTimeout(300);  // the icon comes after the page
  assert.deepEqual(consoleErrors, []);
});

// The page fits the screen's width, nothing scrolls sideways, and STOP stays in sight, scrolled
// to the end too.
for (const screen of [{ name: 'a phone', width: 375, height: 667 }, { name: 'a desktop', width: 1280, height: 800 }]) {
  test(`the page on ${screen.name}: no sideways scrolling, STOP always in sight`, async () => {
    const tab = await browser.newPage();
    try {
      watchErrors(tab);
      await tab.setViewportSize({ width: screen.width, height: screen.height });
      await tab.goto(studio.url);
      await tab.waitForSelector('#link.ok');
      await tab.selectOption('#editAction', '1');
      await tab.waitForSelector('#steps tbody tr');
      assert.ok(await tab.evaluate(() => document.documentElement.scrollWidth) <= screen.width,
        `${await tab.evaluate(() => document.documentElement.scrollWidth)} px wide`);
      for (const end of [0, 1e6]) {
        await tab.evaluate((y) => window.scrollTo(0, y), end);
        const box = await tab.locator('#stop').boundingBox();
        assert.ok(box.x >= 0 && box.x + box.width <= screen.width && box.y >= 0 && box.y + box.height <= screen.height,
          `STOP at ${JSON.stringify(box)}`);
      }
      if (screen.width < 500) await tab.screenshot({ path: join(SHOTS, 'studio-phone.png'), fullPage: true });
      assert.deepEqual(consoleErrors, []);
    } finally {
      await tab.close();
    }
  });
}

test('playing W moves the live bars', async () => {
  // The first command engages the servos through the init action (standing); the next one walks.
  await play('button[data-command="W"]');
  assert.equal(await widthOf(0), 1500);
  await page.click('button[data-command="W"]');
  await page.waitForFunction(() => document.querySelector('#channels tr[data-channel="0"] .width').textContent !== '1500 us');
  const seen = new Set();
  while ((await status().textContent()) === 'playing') {
    seen.add(await widthOf(0));
    await page.waitForTimeout(30);
  }
  assert.ok([...seen].some((w) => w < 1450) && [...seen].some((w) => w > 1550), `CH0 went through ${[...seen]}`);
  await page.screenshot({ path: join(SHOTS, 'studio-walk.png') });
});

test('a slider moves its servo to that width', async () => {
  await waitHolding();
  await page.locator('#channels tr[data-channel="0"] input').fill('1234');
  await page.waitForFunction(() => document.querySelector('#channels tr[data-channel="0"] .width').textContent === '1234 us');
  await waitHolding();
  await page.waitForTimeout(300);  // the servo gets there
});

test('read pose, then add frame: a new frame that replays', async () => {
  // Through the port trap a busy machine may lose or stretch a servo's reply (the reading then
  // fails or is off, as on a robot with a bad wire): the pose is read again.
  const position = page.locator('#channels tr[data-channel="0"] .position');
  const readWell = (text) => text.endsWith(' us') && Math.abs(Number(text.slice(0, -3)) - 1234) <= READ_TOLERANCE_US;
  for (let tries = 0; tries < 3 && !readWell(await position.textContent()); tries++) {
    await page.click('#read');
    await page.waitForFunction(() => document.querySelector('#status').textContent === 'released');
    await page.waitForTimeout(500);
  }
  const read = Number((await page.locator('#channels tr[data-channel="0"] .position').textContent()).slice(0, -3));
  assert.ok(Math.abs(read - 1234) <= READ_TOLERANCE_US, `read ${read}`);
  assert.equal(await status().textContent(), 'released');
  // A second on, the reading is marked stale.
  await page.waitForSelector('#channels tr[data-channel="0"] .position[data-stale]', { timeout: 5000 });
  await page.click('#addFrame');
  await page.waitForSelector('#frames button[data-frame="6"]');
  const frames = readFileSync(join(studio.dir, 'walk/walk.frm'), 'utf8');
  assert.match(frames, new RegExp(`\\[Frame 6\\]\\nchannel0 = ${read}\\n`));
  await play('button[data-command="S"]');  // engages (standing) ...
  await play('button[data-command="S"]');  // ... and sits
  assert.equal(await widthOf(0), 1100);
  await page.click('#frames button[data-frame="6"]');
  await page.waitForFunction((w) => document.querySelector('#channels tr[data-channel="0"] .width').textContent === `${w} us`, read);
  await waitHolding();
});

test('an edited action saves, reloads and plays', async () => {
  const file = join(studio.dir, 'walk/walk.act');
  const old = readFileSync(file, 'utf8');
  await page.selectOption('#editAction', '2');
  const rows = page.locator('#steps tbody tr');
  assert.equal(await rows.count(), 2);
  await rows.nth(1).locator('input[aria-label="time"]').fill('300');
  await page.click('#addStep');
  await rows.nth(2).locator('input[aria-label="frame"]').fill('4');
  await rows.nth(2).locator('input[aria-label="time"]').fill('400');
  await rows.nth(2).locator('button[title="up"]').click();   // before the pause
  await page.click('#saveAction');
  await page.waitForFunction(() => document.querySelector('#message').textContent === 'done');
  const saved = readFileSync(file, 'utf8');
  assert.equal(readFileSync(`${file}.1`, 'utf8'), old);
  assert.equal(saved, old.replace('MoveToFrame = 3, 1200ms\nPause = 500\n', 'MoveToFrame = 3, 1200ms\nMoveToFrame = 4, 400ms\nPause = 300\n'));
  assert.match(saved, /; sit down\n/);
  await page.screenshot({ path: join(SHOTS, 'studio-editor.png'), fullPage: true });
  assert.deepEqual(await rows.locator('select').evaluateAll((s) => s.map((x) => x.value)), ['move', 'move', 'pause']);
  await play('button[data-action="2"]');
  await page.waitForFunction(() => document.querySelector('#channels tr[data-channel="7"] .width').textContent === '900 us');
  assert.equal(await say().textContent(), 'done');
});

test('a reload keeps the editor\'s unsaved changes and marks an action changed on disk', async () => {
  await page.selectOption('#editAction', '2');
  const time = page.locator('#steps tbody tr').nth(0).locator('input[aria-label="time"]');
  await time.fill('777');
  // Another page saves action 2: every page loads the demo again.
  const other = await openSocket(studio, `/socket?token=${studio.token}`);
  const answer = await ask(other, { op: 'saveAction', action: 2, steps: [{ type: 'move', frame: 3, time: 1000 }] });
  other.ws.close();
  assert.equal(answer.ok, true, answer.error);
  await page.waitForFunction(() => /changed on disk/.test(document.querySelector('#changedOnDisk')?.textContent ?? ''));
  assert.equal(await time.inputValue(), '777');
  assert.equal(await page.locator('#steps tbody tr').count(), 3);
});

test('the stop button ends every pulse', async () => {
  await page.click('#stop');
  await page.waitForFunction(() => document.querySelector('#status').textContent === 'released');
  await page.waitForTimeout(1000);
  const { trace } = studio;
  assert.equal(await studio.stop(), 0);
  studio = null;
  assert.match(readFileSync(trace, 'utf8').slice(0, 20), /version/);
  // The slider's width reached S1, and after the stop no pin carried a servo pulse for the second
  // the page waited.
  assert.ok(servoPulses(trace, 'S1').some((p) => widthUs(p) === 1234));
  const ends = PINS.map((pin) => Math.max(0, ...servoPulses(trace, pin).map(([, fall]) => fall)));
  const last = Math.max(...ends);
  // The board's closing sends the feedback servos a short command pulse: the end of the run.
  const closing = Math.max(...PINS.map((pin) => Math.max(0, ...pulses(trace, pin).map(([rise]) => rise))));
  assert.ok(closing - last >= 900e6, `${(closing - last) / 1e6} ms between the last servo pulse and the end`);
});

// A fault on the virtual board's servo is an option of kelvra-sim, which the port trap's run lacks.
test('a servo that does not answer is named in red, and a frame is added only with its channel kept',
  { skip: process.env.KELVRA_STUDIO_PORTTRAP ? 'the fault is an option of kelvra-sim' : false }, async () => {
  const faulty = await startStudio(['--sim-fault=S3:no-reply']);
  try {
    await page.goto(faulty.url);
    await page.waitForSelector('#link.ok');
    await page.click('#read');
    await page.waitForFunction(() => /CH2 \(S3\)/.test(document.querySelector('#message').textContent));
    const cell = page.locator('#channels tr[data-channel="2"] .position');
    await page.waitForFunction(() => document.querySelector('#channels tr[data-channel="2"] .position').dataset.unread !== undefined);
    assert.match(await cell.textContent(), /no answer \(CH2, S3\)/);
    assert.equal(await cell.evaluate((c) => getComputedStyle(c).color), 'rgb(198, 40, 40)');
    assert.equal(await say().getAttribute('class'), 'bad');
    await page.click('#addFrame');
    await page.waitForFunction(() => /keep that channel unchanged/.test(document.querySelector('#message').textContent));
    await cell.locator('input.keep').check();
    await page.click('#addFrame');
    await page.waitForSelector('#frames button[data-frame="6"]');
    assert.match(readFileSync(join(faulty.dir, 'walk/walk.frm'), 'utf8'), /\[Frame 6\]\n(channel\d = \d+\n){2}channel2 = 0\n/);
  } finally {
    await faulty.stop();
  }
});

// The state keys each channel's values by its number: a definition without CH6 shows CH7's width
// on CH7's row.
test('a definition with a gap in its channels: each row shows its own channel', async () => {
  const gap = await startStudio([], (walk) => {
    const file = join(walk, 'walk.def');
    writeFileSync(file, readFileSync(file, 'utf8').replace(/^CH6 = .*\n/m, ''));
  });
  try {
    await page.goto(gap.url);
    await page.waitForSelector('#link.ok');
    const socket = await openSocket(gap, `/socket?token=${gap.token}`);
    assert.equal((await ask(socket, { op: 'move', channel: 7, width: 1700 })).ok, true);
    socket.ws.close();
    await page.waitForFunction(() => document.querySelector('#channels tr[data-channel="7"] .width').textContent === '1700 us');
    assert.equal(await page.locator('#channels tr[data-channel="6"]').count(), 0);
  } finally {
    await gap.stop();
  }
});
