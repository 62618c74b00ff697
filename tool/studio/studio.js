// The studio page: one socket to the robot's program, which sends the definition first and then
// the state of every channel 25 times a second; the page sends requests and shows the answers.
'use strict';

const PLOT_SECONDS = 10;
const SLIDER_SEND_MS = 50;
const STALE_MS = 1000;   // a position read longer ago is marked stale
const RED = '#c62828';
const COLOURS = ['#1565c0', '#c62828', '#2e7d32', '#ef6c00', '#6a1b9a', '#00838f', '#ad1457', '#4e342e'];

const $ = (selector) => document.querySelector(selector);
let socket = null;
let definition = null;
let history = [];        // [time ms, widths by channel] of the last PLOT_SECONDS
let nextId = 1;
let editing = [];        // the steps of the action in the editor
let editingFrom = null;  // the action and its steps on disk when the editor took them
let edited = false;      // the editor holds changes not saved
let undone = [];         // the editor's steps before each edit of this action, the last on top
let redone = [];         // the steps of the edits undone, the last undone on top
let positionsAt = 0;     // when (page clock) the positions shown were read

function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (name.startsWith('on')) node.addEventListener(name.slice(2), value);
    else node.setAttribute(name, value);
  }
  for (const child of children) node.append(child);
  return node;
}

// Styles are set through the DOM: the page's policy allows no style attribute.
function coloured(node, colour) {
  node.style.color = colour;
  return node;
}

function say(text, bad = false) {
  const message = $('#message');
  message.textContent = text;
  message.className = bad ? 'bad' : '';
}

// The result of a request shows next to the control that sent it, as well as at the page's foot.
const askedBy = new Map();  // request id -> the control

const notes = new WeakMap();  // control -> its note

function noteBeside(control, text, bad) {
  let note = notes.get(control);
  if (!note || !note.isConnected) {
    note = element('span', { class: 'result', role: 'status' });
    control.after(note);
    notes.set(control, note);
  }
  note.textContent = text;
  note.classList.toggle('bad', bad);
}

// The last control of a row of buttons, where the row's results show.
const lastControl = (row) => [...row.children].filter((child) => !child.classList.contains('result')).pop();

// A quiet request (one of many, as a gamepad's poses) shows its reply only when it is refused; a
// request in the background (the timeline's) leaves the page's foot alone, its control shows the reply.
const quietIds = new Set();
const backgroundIds = new Set();

function send(request, control = null, { quiet = false, background = false } = {}) {
  if (!socket || socket.readyState !== WebSocket.OPEN) {
    if (control) noteBeside(control, 'not connected', true);
    return say('not connected', true);
  }
  request.id = nextId++;
  if (quiet) quietIds.add(request.id);
  if (control) {
    askedBy.set(request.id, control);
    if (!quiet) noteBeside(control, '…', false);
  }
  if (background) backgroundIds.add(request.id); else if (!quiet) say('…');
  socket.send(JSON.stringify(request));
  return request.id;
}

// The token comes in the address's fragment, which the browser never sends to a server; the page
// presents it on its socket alone.
const tokenOfAddress = () => new URLSearchParams(location.hash.slice(1)).get('token') ?? '';

function connect() {
  const token = tokenOfAddress();
  if (!token) {
    socket = null;
    $('#link').textContent = 'no token';
    $('#link').className = 'badge bad';
    return say('This address lacks the studio\'s token: open the address the studio printed.', true);
  }
  socket = new WebSocket(`ws://${location.host}/socket`, ['kelvra-studio', `token-${token}`]);
  socket.onopen = () => { $('#link').textContent = 'connected'; $('#link').className = 'badge ok'; };
  socket.onclose = () => {
    $('#link').textContent = 'disconnected';
    $('#link').className = 'badge bad';
    setTimeout(connect, 1000);
  };
  socket.onmessage = (event) => {
    const message = JSON.parse(event.data);
    if (message.type === 'hello') showDefinition(message);
    else if (message.type === 'state') showState(message);
    else if (message.type === 'reply') showReply(message);
    for (const listener of listeners) listener(message);
  };
}

function showReply(reply) {
  if (quietIds.delete(reply.id) && reply.ok) {
    askedBy.delete(reply.id);
    return;
  }
  if (reply.unread) markUnread(reply.unread.map((servo) => servo.channel));
  const text = !reply.ok ? reply.error : reply.warning ?? (reply.action !== undefined && reply.frames
    ? `added as action ${reply.action}${reply.count ? ` (${reply.count} frames)` : ''}` : 'done');
  const bad = !reply.ok || Boolean(reply.warning);
  if (!backgroundIds.delete(reply.id)) say(text, bad);
  const control = askedBy.get(reply.id);
  askedBy.delete(reply.id);
  if (control && control.isConnected) noteBeside(control, text, bad);
}

// ---- The definition ----

// A channel as the user knows it: its number and, when the definition names it, its joint.
function channelLabel(channel) {
  return channel.joint ? `${channel.name} ${channel.joint}` : channel.name;
}

function showDefinition(hello) {
  // The plot goes on through a reload unless the channels changed.
  if (!definition || JSON.stringify(definition.channels) !== JSON.stringify(hello.channels)) history = [];
  definition = hello;
  $('#directory').textContent = hello.directory;
  const rows = $('#channels tbody');
  rows.replaceChildren();
  hello.channels.forEach((channel, index) => {
    const slider = element('input', {
      type: 'range', min: channel.min, max: channel.max, step: 1, value: 1500,
      'aria-label': `${channel.name} width`, title: `${channelLabel(channel)}: ${channel.min}..${channel.max} us`, 'data-channel': channel.channel,
    });
    let last = 0;
    let timer = null;
    const move = () => { last = Date.now(); timer = null; send({ op: 'move', channel: channel.channel, width: Number(slider.value) }); };
    slider.addEventListener('input', () => {
      if (Date.now() - last >= SLIDER_SEND_MS) move();
      else if (!timer) timer = setTimeout(move, SLIDER_SEND_MS);
    });
    rows.append(element('tr', { 'data-channel': channel.channel },
      coloured(element('td', {}, channelLabel(channel), element('span', { class: 'servo' }, ` (${channel.servo})`)), COLOURS[index % COLOURS.length]),
      element('td', {}, `S${channel.pin + 1}`),
      element('td', { class: 'num width' }, '–'),
      element('td', { class: 'num position' }, '–'),
      element('td', {}, slider, element('span', { class: 'bar' }))));
  });

  const commands = $('#commands');
  commands.replaceChildren('Commands: ');
  for (const command of hello.commands)
    commands.append(element('button', { 'data-command': command.key, onclick: () => send({ op: 'play', command: command.key }, lastControl(commands)) },
      `${command.key}: ${command.name}`));
  const actions = $('#actions');
  actions.replaceChildren('Actions: ');
  for (const action of hello.actions)
    actions.append(element('button', { 'data-action': action.number, onclick: () => send({ op: 'play', action: action.number }, lastControl(actions)) },
      `Action ${action.number}`));

  // The frame buttons move the robot: they say so.
  const frames = $('#frames');
  frames.replaceChildren('Move the robot to frame: ');
  for (const frame of hello.frames) {
    const button = element('button', { 'data-frame': frame, title: `Moves the robot to frame ${frame} in 1 s` }, `▶ ${frame}`);
    button.addEventListener('click', () => send({ op: 'frame', frame }, lastControl(frames)));
    frames.append(button);
  }
  const mirrored = hello.channels.some((channel) => channel.mirror !== undefined);
  for (const id of ['#mirrorPose', '#mirrorAction']) {
    $(id).disabled = !mirrored;
    $(id).title = mirrored ? $(id).title : 'The definition has no [Mirror] pairs';
  }

  const select = $('#editAction');
  const chosen = select.value;
  select.replaceChildren(...hello.actions.map((action) => element('option', { value: action.number }, `${action.number}`)));
  if (hello.actions.some((action) => String(action.number) === chosen)) select.value = chosen;
  keepEdits();
  document.dispatchEvent(new CustomEvent('studio-hello', { detail: hello }));
}

// ---- The live view ----

function showState(state) {
  if (!definition) return;
  $('#status').textContent = !state.engaged ? 'released' : state.paused ? 'paused' : state.playing ? 'playing' : 'holding';
  const rows = $('#channels tbody').children;
  positionsAt = Date.now() - (state.time - state.positionsTime);
  markUnread(state.unread);
  // The rows follow the definition's channels; the widths and positions are keyed by channel number.
  definition.channels.forEach((channel, index) => {
    const row = rows[index];
    if (!row) return;
    const width = state.widths[channel.channel];
    row.querySelector('.width').textContent = width ? `${width} us` : '–';
    const position = state.positions[channel.channel];
    const cell = row.querySelector('.position');
    if (position) cell.textContent = `${position} us`;
    else if (cell.dataset.unread === undefined) cell.textContent = '–';
    const share = width ? (width - channel.min) / (channel.max - channel.min) : 0;
    row.querySelector('.bar').style.width = `${Math.max(0, Math.min(1, share)) * 6}em`;
    const slider = row.querySelector('input');
    if (width && document.activeElement !== slider && !state.playing) slider.value = width;
  });
  history.push([state.time, state.widths]);
  while (history.length && state.time - history[0][0] > PLOT_SECONDS * 1000) history.shift();
  plot(state.time);
}

// Names in red, by channel and pin, each servo that did not answer the last reading, with a box
// to add the next frame without it (its channel unchanged when the frame plays).
function markUnread(channels) {
  for (const row of $('#channels tbody').children) {
    const channel = Number(row.dataset.channel);
    const cell = row.querySelector('.position');
    const unread = channels.includes(channel);
    if (unread === (cell.dataset.unread !== undefined)) continue;
    if (!unread) {
      delete cell.dataset.unread;
      cell.textContent = '–';
      coloured(cell, '');
      continue;
    }
    const named = definition.channels.find((c) => c.channel === channel);
    cell.dataset.unread = '';
    cell.replaceChildren(`no answer (${channelLabel(named)}, S${named.pin + 1}) `,
      element('label', {}, element('input', { type: 'checkbox', class: 'keep', 'data-channel': channel }), ' keep unchanged'));
    coloured(cell, RED);
  }
}

// Positions read more than a second ago are marked stale, also when no state comes.
function markStale() {
  const stale = Date.now() - positionsAt > STALE_MS;
  for (const cell of document.querySelectorAll('#channels .position')) {
    if (cell.dataset.unread !== undefined) continue;
    if (stale) { cell.dataset.stale = ''; cell.title = 'read more than a second ago'; } else { delete cell.dataset.stale; cell.title = ''; }
    cell.style.opacity = stale ? '0.5' : '';
  }
}

function plot(now) {
  const canvas = $('#plot');
  const g = canvas.getContext('2d');
  const { width, height } = canvas;
  g.clearRect(0, 0, width, height);
  // The usual servo range, widened to whatever was commanded.
  let low = 900;
  let high = 2100;
  for (const [, widths] of history)
    for (const w of Object.values(widths)) if (w) { low = Math.min(low, w - 50); high = Math.max(high, w + 50); }
  const x = (t) => width - ((now - t) / (PLOT_SECONDS * 1000)) * width;
  const y = (w) => height - 10 - ((w - low) / (high - low)) * (height - 20);
  g.strokeStyle = '#dde';
  g.fillStyle = '#667';
  g.font = '11px sans-serif';
  for (let s = 0; s <= PLOT_SECONDS; s++) {
    g.beginPath(); g.moveTo(x(now - s * 1000), 0); g.lineTo(x(now - s * 1000), height); g.stroke();
  }
  g.fillText(`${high} us`, 4, 12);
  g.fillText(`${low} us`, 4, height - 2);
  definition.channels.forEach((channel, index) => {
    g.strokeStyle = COLOURS[index % COLOURS.length];
    g.beginPath();
    let drawing = false;
    for (const [t, widths] of history) {
      const w = widths[channel.channel];
      if (!w) { drawing = false; continue; }
      if (drawing) g.lineTo(x(t), y(w)); else g.moveTo(x(t), y(w));
      drawing = true;
    }
    g.stroke();
  });
}

// ---- The action editor ----

// Steps as text, to compare: the same members in the same order whoever made them (the studio
// sends an object's members in another order than the page writes them).
const stepsText = (steps) => JSON.stringify(steps.map((step) => [step.type, step.frame, step.time, step.profile, step.file]));

function loadEditor() {
  const number = Number($('#editAction').value);
  const action = definition.actions.find((a) => a.number === number);
  if (editingFrom?.number !== number) { undone = []; redone = []; }
  editing = action ? action.steps.map((step) => ({ ...step })) : [];
  editingFrom = { number, steps: stepsText(editing) };
  noteChangedOnDisk(false);
  showSteps();
}

// Every edit of the steps goes through here: `change` edits them, and the steps before it
// become one step of undo.
function edit(change) {
  const before = JSON.stringify(editing);
  change();
  if (JSON.stringify(editing) === before) return;
  undone.push(before);
  redone = [];
  showSteps();
}

// A field typed into edits its step as it goes; all it takes while it has the focus is one step
// of undo.
function typed(input, apply) {
  let before = null;
  input.addEventListener('focus', () => { before = JSON.stringify(editing); });
  input.addEventListener('input', () => {
    if (before !== null) {
      undone.push(before);
      redone = [];
      before = null;
    }
    apply();
    markEdited();
  });
}

function undoRedo(from, to) {
  if (!from.length) return;
  // An edit written at once (the timeline's) is undone and redone by writing again.
  if (typeof from.at(-1) !== 'string') {
    const written = from.pop();
    to.push(written);
    written[from === undone ? 'undo' : 'redo']();
    return markEdited();
  }
  to.push(JSON.stringify(editing));
  editing = JSON.parse(from.pop());
  showSteps();
}

// Unsaved: the steps differ from the action's on disk.
function markEdited() {
  edited = Boolean(editingFrom) && stepsText(editing) !== editingFrom.steps;
  $('#unsaved').hidden = !edited;
  $('#undo').disabled = !undone.length;
  $('#redo').disabled = !redone.length;
}

// After a reload the editor keeps its unsaved changes; it marks an action the reload changed.
function keepEdits() {
  const number = Number($('#editAction').value);
  const action = definition.actions.find((a) => a.number === number);
  const onDisk = action ? stepsText(action.steps) : null;
  if (!edited || !editingFrom || editingFrom.number !== number || onDisk === stepsText(editing)) return loadEditor();
  if (onDisk !== editingFrom.steps) noteChangedOnDisk(true);
}

function noteChangedOnDisk(changed) {
  let note = $('#changedOnDisk');
  if (!note) {
    note = coloured(element('span', { id: 'changedOnDisk', role: 'status' }), RED);
    $('#saveAction').after(note);
  }
  note.textContent = changed ? ' changed on disk since you began: saving replaces that' : '';
}

function showSteps() {
  const rows = $('#steps tbody');
  rows.replaceChildren();
  editing.forEach((step, index) => {
    // A sound step names one of the sound files the studio lists: they play on the robot.
    const sounds = definition.sounds ?? [];
    const type = element('select', { 'aria-label': 'step type' },
      ...['move', 'pause', 'sound'].map((t) => element('option', {
        value: t, ...(t === 'sound' && !sounds.length ? { disabled: '', title: 'The demo\'s folder has no sound files' } : {}),
      }, t)));
    type.value = step.type;
    type.addEventListener('change', () => edit(() => {
      editing[index] = type.value === 'move' ? { type: 'move', frame: definition.frames[0] ?? 0, time: 500 }
        : type.value === 'pause' ? { type: 'pause', time: 500 } : { type: 'sound', file: sounds[0] };
    }));
    let what;
    if (step.type === 'sound') {
      const names = sounds.includes(step.file) ? sounds : [step.file, ...sounds];
      what = element('select', { 'aria-label': 'sound file' }, ...names.map((name) => element('option', { value: name }, name)));
      what.value = step.file;
      what.addEventListener('change', () => edit(() => { editing[index] = { type: 'sound', file: what.value }; }));
    } else {
      what = element('input', { type: 'number', min: 0, value: step.frame ?? '', 'aria-label': 'frame', ...(step.type === 'pause' ? { disabled: '' } : {}) });
      typed(what, () => { step.frame = Number(what.value); });
    }
    const time = element('input', { type: 'number', min: 0, value: step.time ?? '', 'aria-label': 'time', ...(step.type === 'sound' ? { disabled: '' } : {}) });
    typed(time, () => { step.time = Number(time.value); });
    const swap = (a, b) => edit(() => { [editing[a], editing[b]] = [editing[b], editing[a]]; });
    rows.append(element('tr', {},
      element('td', {}, `${index + 1}`), element('td', {}, type), element('td', {}, what), element('td', {}, time),
      element('td', {},
        element('button', { title: 'up', onclick: () => index > 0 && swap(index, index - 1) }, '↑'),
        element('button', { title: 'down', onclick: () => index + 1 < editing.length && swap(index, index + 1) }, '↓'),
        element('button', { title: 'remove', onclick: () => edit(() => editing.splice(index, 1)) }, '✕'))));
  });
  markEdited();
}

// ---- What other parts of the page use (the timeline) ----

const listeners = [];  // each gets every message from the studio after the page has shown it
window.studio = {
  send,
  element,
  channelLabel,
  colours: COLOURS,
  definition: () => definition,
  listen: (listener) => listeners.push(listener),
  editor: {
    action: () => Number($('#editAction').value),
    steps: () => editing,
    edited: () => edited,
    setSteps(steps) { editing = steps; showSteps(); },
    // An edit already written: `undo` and `redo` write it back and forth.
    written(entry) { undone.push(entry); redone = []; markEdited(); },
  },
};

// ---- Start ----

window.addEventListener('DOMContentLoaded', () => {
  $('#stop').addEventListener('click', () => send({ op: 'stop' }));
  document.addEventListener('keydown', (event) => { if (event.key === 'Escape') send({ op: 'stop' }); });
  $('#read').addEventListener('click', () => send({ op: 'read' }, $('#read')));
  $('#addFrame').addEventListener('click', () => send({
    op: 'addFrame', keep: [...document.querySelectorAll('#channels input.keep:checked')].map((box) => Number(box.dataset.channel)),
  }, $('#addFrame')));
  $('#mirrorPose').addEventListener('click', () => send({ op: 'mirrorPose' }, $('#mirrorPose')));
  $('#mirrorAction').addEventListener('click', () => send({ op: 'mirrorAction', action: Number($('#editAction').value) }, $('#mirrorAction')));
  for (const button of document.querySelectorAll('.steer button'))
    button.addEventListener('click', () => send({ op: button.dataset.op }, lastControl(button.parentElement)));
  $('#editAction').addEventListener('change', loadEditor);
  $('#addStep').addEventListener('click', () => edit(() => editing.push({ type: 'move', frame: definition.frames[0] ?? 0, time: 500 })));
  $('#undo').addEventListener('click', () => undoRedo(undone, redone));
  $('#redo').addEventListener('click', () => undoRedo(redone, undone));
  document.addEventListener('keydown', (event) => {
    if (!(event.ctrlKey || event.metaKey) || event.target.matches?.('input:not([type=range]), select')) return;
    const key = event.key.toLowerCase();
    if (key === 'z' && !event.shiftKey) undoRedo(undone, redone);
    else if (key === 'y' || (key === 'z' && event.shiftKey)) undoRedo(redone, undone);
    else return;
    event.preventDefault();
  });
  $('#saveAction').addEventListener('click', () => send({ op: 'saveAction', action: Number($('#editAction').value), steps: editing }, $('#saveAction')));
  setInterval(markStale, 250);
  // The address with the token pasted over one without it.
  window.addEventListener('hashchange', () => { if (!socket) connect(); });
  connect();
});
