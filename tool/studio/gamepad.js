// The gamepad: sticks and triggers bound to channels move the servos through the studio's `pose`
// request, 50 times a second while something changed; a button bound to STOP releases them all;
// "Record" keeps the performance as frames and an action. Uses studio.js's `send` and `element`,
// and its 'studio-hello' event for the definition.
/* global send, element */
'use strict';

const PAD_POLL_MS = 20;         // 50 Hz: one pose per servo period at most
const PAD_LIST_MS = 1000;       // how often the list of pads is looked at again
// The triggers of a pad of the standard mapping are its buttons 6 and 7, 0..1.
const TRIGGERS = { 6: 'left trigger', 7: 'right trigger' };
const STICKS = ['left stick X', 'left stick Y', 'right stick X', 'right stick Y'];

const pad = {
  channels: [],      // the definition's channels
  bindings: new Map(),  // channel number -> { input: 'a0' | 'b6' ..., invert }
  last: {},          // the widths last sent, by channel number
  listed: null,      // the pads the list shows
  stopWas: false,    // the STOP button was down at the last poll
  timer: null,
};

const padQ = (selector) => document.querySelector(selector);

// The gamepad the page reads, or null.
function chosenPad() {
  const index = padQ('#pad').value;
  if (index === '') return null;
  return [...(navigator.getGamepads?.() ?? [])].find((p) => p && String(p.index) === index) ?? null;
}

// The inputs a channel may follow on a pad: its axes (-1..1) and its triggers (0..1).
function padInputs(gamepad) {
  if (!gamepad) return [];
  const inputs = gamepad.axes.map((_, i) => ({ value: `a${i}`, label: `axis ${i}${STICKS[i] ? ` (${STICKS[i]})` : ''}` }));
  for (const [i, name] of Object.entries(TRIGGERS))
    if (gamepad.buttons.length > i) inputs.push({ value: `b${i}`, label: `button ${i} (${name})` });
  return inputs;
}

// The width an input gives a channel: an axis's -1..1 or a trigger's 0..1 over the channel's range.
function padWidth(gamepad, binding, channel) {
  const index = Number(binding.input.slice(1));
  let share;
  if (binding.input[0] === 'a') {
    const value = Math.max(-1, Math.min(1, gamepad.axes[index] ?? 0));
    share = ((binding.invert ? -value : value) + 1) / 2;
  } else {
    const value = Math.max(0, Math.min(1, gamepad.buttons[index]?.value ?? 0));
    share = binding.invert ? 1 - value : value;
  }
  return Math.round(channel.min + share * (channel.max - channel.min));
}

function showPads() {
  const select = padQ('#pad');
  const chosen = select.value;
  const pads = [...(navigator.getGamepads?.() ?? [])].filter((p) => p && p.connected !== false);
  const listed = JSON.stringify(pads.map((p) => [p.index, p.id, p.axes.length, p.buttons.length]));
  if (listed === pad.listed) return;
  pad.listed = listed;
  select.replaceChildren(element('option', { value: '' }, pads.length ? 'none' : 'no gamepad: press one of its buttons'),
    ...pads.map((p) => element('option', { value: p.index }, `${p.index}: ${p.id}`)));
  if (pads.some((p) => String(p.index) === chosen)) select.value = chosen;
  else if (pads.length) select.value = String(pads[0].index);
  showBindings();
}

// One row a channel: the input it follows, its invert box and the width it would be sent.
function showBindings() {
  const gamepad = chosenPad();
  const inputs = padInputs(gamepad);
  const buttons = gamepad ? gamepad.buttons.map((_, i) => element('option', { value: i }, `button ${i}`)) : [];
  const stop = padQ('#padStop');
  const stopChosen = stop.value;
  stop.replaceChildren(element('option', { value: '' }, 'none'), ...buttons);
  if ([...stop.options].some((o) => o.value === stopChosen)) stop.value = stopChosen;
  const rows = padQ('#padChannels tbody');
  rows.replaceChildren();
  for (const channel of pad.channels) {
    const binding = pad.bindings.get(channel.channel) ?? { input: '', invert: false };
    const choice = element('select', { 'aria-label': `${channel.name} input`, 'data-channel': channel.channel },
      element('option', { value: '' }, 'none'), ...inputs.map((i) => element('option', { value: i.value }, i.label)));
    choice.value = inputs.some((i) => i.value === binding.input) ? binding.input : '';
    const invert = element('input', { type: 'checkbox', 'aria-label': `${channel.name} invert` });
    invert.checked = binding.invert;
    const bind = () => {
      if (choice.value) pad.bindings.set(channel.channel, { input: choice.value, invert: invert.checked });
      else pad.bindings.delete(channel.channel);
      delete pad.last[channel.channel];
      pollWhenBound();
    };
    choice.addEventListener('change', bind);
    invert.addEventListener('change', bind);
    rows.append(element('tr', { 'data-channel': channel.channel },
      element('td', {}, channel.joint ? `${channel.name} ${channel.joint}` : channel.name),
      element('td', {}, choice),
      element('td', {}, element('label', {}, invert, ' invert')),
      element('td', { class: 'num sends' }, '–'),
      element('td', {}, `${channel.min}..${channel.max} us`)));
  }
}

// One poll: the STOP button first, then one pose of the bound channels if any width changed.
function pollPad() {
  const gamepad = chosenPad();
  if (!gamepad || !padQ('#padOn').checked) return;
  const stopButton = padQ('#padStop').value;
  const stopDown = stopButton !== '' && Boolean(gamepad.buttons[Number(stopButton)]?.pressed);
  if (stopDown && !pad.stopWas) {
    padOff();
    send({ op: 'stop' }, padQ('#padOn'));
  }
  pad.stopWas = stopDown;
  if (stopDown) return;
  const widths = {};
  let changed = false;
  for (const channel of pad.channels) {
    const binding = pad.bindings.get(channel.channel);
    if (!binding) continue;
    const width = padWidth(gamepad, binding, channel);
    widths[channel.channel] = width;
    if (pad.last[channel.channel] !== width) changed = true;
    const cell = padQ(`#padChannels tr[data-channel="${channel.channel}"] .sends`);
    if (cell) cell.textContent = `${width} us`;
  }
  if (!changed) return;
  Object.assign(pad.last, widths);
  send({ op: 'pose', widths, time: PAD_POLL_MS }, padQ('#padOn'), { quiet: true });
}

// The page polls only while a pad is enabled with a channel bound.
function pollWhenBound() {
  const wanted = padQ('#padOn').checked && pad.bindings.size > 0 && chosenPad() !== null;
  if (wanted && !pad.timer) pad.timer = setInterval(pollPad, PAD_POLL_MS);
  if (!wanted && pad.timer) {
    clearInterval(pad.timer);
    pad.timer = null;
  }
}

// The pad lets go: STOP (its own or the page's) leaves the servos released until it is enabled again.
function padOff() {
  padQ('#padOn').checked = false;
  pad.last = {};
  pollWhenBound();
}

document.addEventListener('studio-hello', (event) => {
  const channels = event.detail.channels;
  if (JSON.stringify(channels) === JSON.stringify(pad.channels)) return;
  pad.channels = channels;
  for (const number of [...pad.bindings.keys()])
    if (!channels.some((c) => c.channel === number)) pad.bindings.delete(number);
  pad.last = {};
  showBindings();
  pollWhenBound();
});

window.addEventListener('DOMContentLoaded', () => {
  padQ('#pad').addEventListener('change', () => { pad.last = {}; showBindings(); pollWhenBound(); });
  padQ('#padOn').addEventListener('change', () => { pad.last = {}; pad.stopWas = false; pollWhenBound(); });
  padQ('#stop').addEventListener('click', padOff);
  document.addEventListener('keydown', (event) => { if (event.key === 'Escape') padOff(); });
  padQ('#record').addEventListener('click', () => send({ op: 'record', on: true }, padQ('#record')));
  padQ('#recordEnd').addEventListener('click', () => send({ op: 'record', on: false }, padQ('#recordEnd')));
  window.addEventListener('gamepadconnected', showPads);
  window.addEventListener('gamepaddisconnected', () => { showPads(); pollWhenBound(); });
  showPads();
  setInterval(() => { showPads(); pollWhenBound(); }, PAD_LIST_MS);
});
