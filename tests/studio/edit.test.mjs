// Saving an action from the studio: only the action's changed step lines change; every comment,
// blank line and other action stays byte for byte, and the previous file is kept as a backup.
// Then what a save does with links planted in the folder, a save that is refused, and "add frame"
// on a frame file whose last line has no line end.
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { ROOT, ask, openSocket, startStudio } from './studio.mjs';

const ACTIONS = `; actions of the test
[Action 0]
MoveToFrame = 0, 800ms   ; stand

[Action 1]
; two steps
MoveToFrame = 1, 400ms
; middle
MoveToFrame = 2, 400ms   ; right
Pause = 100

[Action 2]
MoveToFrame = 3, 1200ms

[Action 3]
Pause = 100
`;

const ORIGINAL = [
  { type: 'move', frame: 1, time: 400 }, { type: 'move', frame: 2, time: 400 }, { type: 'pause', time: 100 },
];

async function save(steps, actions) {
  const studio = await startStudio([], (walk) => {
    writeFileSync(join(walk, 'walk.act'), actions);
    copyFileSync(join(ROOT, 'examples/dance/dance.wav'), join(walk, 'beep.wav'));
  });
  try {
    const socket = await openSocket(studio, `/socket?token=${studio.token}`);
    const answer = await ask(socket, { op: 'saveAction', action: 1, steps });
    socket.ws.close();
    const file = join(studio.dir, 'walk/walk.act');
    return { answer, text: readFileSync(file, 'utf8'), backup: readFileSync(`${file}.1`, 'utf8') };
  } finally {
    await studio.stop();
  }
}

const cases = [
  ['the same steps leave the file as it was', ORIGINAL, ACTIONS],
  ['a changed time rewrites that line only, keeping its comment',
    [ORIGINAL[0], { type: 'move', frame: 2, time: 500 }, ORIGINAL[2]],
    ACTIONS.replace('MoveToFrame = 2, 400ms   ; right', 'MoveToFrame = 2, 500ms  ; right')],
  ['swapped steps swap their lines; comments stay where they were',
    [ORIGINAL[1], ORIGINAL[0], ORIGINAL[2]],
    ACTIONS.replace('MoveToFrame = 1, 400ms\n; middle\nMoveToFrame = 2, 400ms   ; right',
      'MoveToFrame = 2, 400ms\n; middle\nMoveToFrame = 1, 400ms  ; right')],
  ['a profile word is written with its move',
    [{ ...ORIGINAL[0], profile: 'smooth' }, ORIGINAL[1], ORIGINAL[2]],
    ACTIONS.replace('MoveToFrame = 1, 400ms\n', 'MoveToFrame = 1, 400ms, smooth\n')],
  ['a removed step removes its line', ORIGINAL.slice(0, 2), ACTIONS.replace('Pause = 100\n', '')],
  ['a new step follows the last one',
    [...ORIGINAL, { type: 'sound', file: 'beep.wav' }],
    ACTIONS.replace('Pause = 100\n', 'Pause = 100\nplaysnd = beep.wav\n')],
  ['no steps at all leave the header and its comments',
    [], ACTIONS.replace('MoveToFrame = 1, 400ms\n; middle\nMoveToFrame = 2, 400ms   ; right\nPause = 100\n', '; middle\n')],
];

// A file with CR LF line ends (as some editors write them) keeps them, its blank lines among them.
const crlf = (text) => text.replaceAll('\n', '\r\n');
const CRLF_CASES = ['a changed time rewrites that line only, keeping its comment', 'a removed step removes its line',
  'a new step follows the last one'];

for (const [name, steps, expected] of cases) {
  test(name, async () => {
    const { answer, text, backup } = await save(steps, ACTIONS);
    assert.equal(answer.ok, true, answer.error);
    assert.equal(text, expected);
    assert.equal(backup, ACTIONS);
  });
  if (CRLF_CASES.includes(name)) {
    test(`${name}, in a file with CR LF line ends`, async () => {
      const { answer, text, backup } = await save(steps, crlf(ACTIONS));
      assert.equal(answer.ok, true, answer.error);
      assert.equal(text, crlf(expected));
      assert.equal(backup, crlf(ACTIONS));
    });
  }
}

test('a save writes nothing through links planted at its names, and a refused save keeps the backups', async () => {
  const outside = mkdtempSync(join(tmpdir(), 'kelvra-outside-'));
  const victim = join(outside, 'victim');
  writeFileSync(victim, 'secret');
  const studio = await startStudio([], (walk) => {
    writeFileSync(join(walk, 'walk.act'), ACTIONS);
    for (const name of ['walk.act.new', 'walk.act.bak', 'walk.act.2']) symlinkSync(victim, join(walk, name));
  });
  try {
    const socket = await openSocket(studio, `/socket?token=${studio.token}`);
    const file = join(studio.dir, 'walk/walk.act');
    const first = [ORIGINAL[0], { type: 'move', frame: 2, time: 500 }, ORIGINAL[2]];
    assert.equal((await ask(socket, { op: 'saveAction', action: 1, steps: first })).ok, true);
    const saved = readFileSync(file, 'utf8');
    const refused = await ask(socket, { op: 'saveAction', action: 1, steps: [{ type: 'move', frame: 42, time: 100 }] });
    assert.equal(refused.ok, false);
    socket.ws.close();
    assert.equal(readFileSync(victim, 'utf8'), 'secret');
    assert.equal(readFileSync(file, 'utf8'), saved);
    assert.equal(readFileSync(`${file}.1`, 'utf8'), ACTIONS);
    assert.equal(existsSync(`${file}.2`), false);  // the refused save made no backup
  } finally {
    await studio.stop();
  }
});

test('add frame to a frame file whose last line has no end: the frame begins a line and loads', async () => {
  let old;
  const studio = await startStudio([], (walk) => {
    old = readFileSync(join(walk, 'walk.frm'), 'utf8').trimEnd();
    writeFileSync(join(walk, 'walk.frm'), old);
  });
  try {
    const socket = await openSocket(studio, `/socket?token=${studio.token}`);
    assert.equal((await ask(socket, { op: 'read' })).ok, true);
    const answer = await ask(socket, { op: 'addFrame' });
    assert.equal(answer.ok, true, answer.error);
    const text = readFileSync(join(studio.dir, 'walk/walk.frm'), 'utf8');
    assert.ok(text.startsWith(`${old}\n[Frame ${answer.frame}]\n`));
    assert.equal(readFileSync(join(studio.dir, 'walk/walk.frm.1'), 'utf8'), old);
    // The next frame goes after it: the file loaded with the new frame.
    assert.equal((await ask(socket, { op: 'addFrame' })).frame, answer.frame + 1);
    socket.ws.close();
  } finally {
    await studio.stop();
  }
});

test('add frame that then fails to load puts the frame file back byte for byte', async () => {
  const studio = await startStudio();
  try {
    const socket = await openSocket(studio, `/socket?token=${studio.token}`);
    const walk = join(studio.dir, 'walk');
    const frames = readFileSync(join(walk, 'walk.frm'), 'utf8');
    assert.equal((await ask(socket, { op: 'read' })).ok, true);
    writeFileSync(join(walk, 'walk.act'), '[Action 0]\nMoveToFrame = 99, 100ms\n');  // changed on disk meanwhile
    const answer = await ask(socket, { op: 'addFrame' });
    socket.ws.close();
    assert.equal(answer.ok, false);
    assert.equal(readFileSync(join(walk, 'walk.frm'), 'utf8'), frames);
    assert.equal(existsSync(join(walk, 'walk.frm.1')), false);
  } finally {
    await studio.stop();
  }
});
