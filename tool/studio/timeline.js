// The timeline of the action chosen in the editor: a lane per channel with the widths the engine
// will send, as the studio computes them with the engine's own planner (the page plans nothing).
// A point's drag edits its step's time (sideways) or its frame's width (up and down); each drag is
// written at once and is one step of the editor's undo. A cursor shows the pose at a time, which
// the robot follows while "live" is ticked; "play from here" and "loop" play the action.
'use strict';

(() => {
  const { send, element, channelLabel, definition, listen, editor, colours } = window.studio;
  const $ = (selector) => document.querySelector(selector);
  const SVG = 'http://www.w3.org/2000/svg';
  const LANE = 64;           // px: a lane's height
  const PAD = 6;             // px: room above and below a lane's curve
  const RULER = 16;          // px: the time ruler at the lanes' top
  const LEFT = 10;           // px before the action's start, so that a point at 0 can be taken
  const MARGIN = 0.15;       // a lane shows its curve's span and this share of it above and below
  const MIN_MARGIN_US = 20;
  const POSE_SEND_MS = 50;   // live scrubbing sends at most a pose this often, moved in this time
  const TIME_STEP_MS = 10;   // a dragged step's time moves by this much
  const DRAG_PX = 5;         // a drag chooses time or width once the pointer went this far
  const ZOOM = 1.5;
  const FIT = [0.2, 1];      // px per ms the timeline opens at, fitted to its width within these
  const PROFILES = ['linear', 'smooth', 'flow'];

  let shown = null;          // the studio's last timeline, with the lanes' scales
  let asked = null;          // the id of the timeline request awaited
  let postponed = false;     // the studio refused it while the robot moved
  let pxPerMs = 0;
  let zoomed = false;        // the user zoomed this action: else it fits the width
  let cursor = 0;            // ms from the action's start
  let lastPose = 0;
  let poseTimer = null;
  let looping = null;        // the play "loop" starts again: { action, from }
  let wasPlaying = false;

  const svg = (tag, attributes = {}, ...children) => {
    const node = document.createElementNS(SVG, tag);
    for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
    node.append(...children);
    return node;
  };
  const x = (ms) => LEFT + ms * pxPerMs;
  const copy = (steps) => JSON.parse(JSON.stringify(steps));
  const clamp = (value, low, high) => Math.max(low, Math.min(high, value));
  const channelOf = (number) => definition().channels.find((c) => c.channel === number);
  const note = (text, bad = false) => { $('#tlNote').textContent = text; $('#tlNote').classList.toggle('bad', bad); };

  // The index of the engine's last update at or before `ms`.
  function updateAt(ms) {
    const { times } = shown;
    let low = 0;
    let high = times.length - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (times[middle] <= ms) low = middle; else high = middle - 1;
    }
    return low;
  }
  const widthAt = (channel, ms) => shown.lanes[channel][updateAt(ms)];

  function ask() {
    const def = definition();
    const number = editor.action();
    if (!def || !def.actions.some((action) => action.number === number)) {
      shown = null;
      $('.tl-names').replaceChildren();
      $('.tl-scroll').replaceChildren();
      return;
    }
    asked = send({ op: 'timeline', action: number }, null, { background: true });
    $('#timeline').setAttribute('aria-busy', 'true');
  }

  // A lane's scale: its curve's span with a margin, within the channel's range.
  function scaleOf(channel, values) {
    let low = Infinity;
    let high = -Infinity;
    for (const w of values) if (w) { low = Math.min(low, w); high = Math.max(high, w); }
    if (low > high) [low, high] = [channel.min, channel.max];
    const margin = Math.max(MIN_MARGIN_US, (high - low) * MARGIN);
    low = Math.max(channel.min, Math.floor(low - margin));
    high = Math.min(channel.max, Math.ceil(high + margin));
    return { low, high: Math.max(high, low + 1) };
  }

  // What the console says of a stretched step.
  function limitText(step) {
    const channel = channelOf(step.limitedBy);
    const name = channel?.joint ? `CH${step.limitedBy} (${channel.joint})` : `CH${step.limitedBy}`;
    return `limited to ${step.end - step.start} ms by ${name}`;
  }

  function draw() {
    const def = definition();
    const timeline = shown;
    if (!zoomed) pxPerMs = clamp(($('.tl-scroll').clientWidth - 2 * LEFT) / Math.max(timeline.duration, 1), ...FIT);
    $('#tlAction').textContent = `${timeline.action}${timeline.cut ? ` (cut at ${timeline.duration} ms)` : ''}`;
    const lanes = def.channels.filter((c) => timeline.lanes[c.channel]).map((channel, index) => {
      const scale = scaleOf(channel, timeline.lanes[channel.channel]);
      const top = RULER + index * LANE;
      const y = (w) => top + LANE - PAD - ((w - scale.low) / (scale.high - scale.low)) * (LANE - 2 * PAD);
      return { channel, colour: colours[def.channels.indexOf(channel) % colours.length], scale, top, y };
    });
    const sounds = timeline.steps.filter((step) => step.type === 'sound');
    const end = timeline.steps.reduce((last, step) => Math.max(last, step.end ?? step.start + (step.length ?? 0)), timeline.duration);
    const width = Math.ceil(x(end)) + 3 * LEFT;
    const height = RULER + (lanes.length + (sounds.length ? 1 : 0)) * LANE;
    shown = { ...timeline, scales: lanes };

    const area = svg('svg', { class: 'tl-lanes', width, height, 'aria-label': `timeline of action ${timeline.action}` });
    lanes.forEach((lane, index) => area.append(svg('rect', { x: 0, y: lane.top, width, height: LANE, fill: index % 2 ? '#f7f8fa' : '#fff' })));
    for (let ms = 0; ms <= end; ms += ms >= 5000 && pxPerMs < 0.1 ? 1000 : 500)
      area.append(svg('line', { x1: x(ms), x2: x(ms), y1: RULER - 4, y2: height, stroke: '#e3e6ea' }),
        svg('text', { x: x(ms) + 2, y: RULER - 5, class: 'tl-tick' }, `${ms / 1000} s`));
    for (const step of timeline.steps) {
      if (step.type === 'pause' || step.limitedBy !== undefined)
        area.append(svg('rect', { x: x(step.start), y: RULER, width: (step.end - step.start) * pxPerMs, height: lanes.length * LANE,
          fill: step.type === 'pause' ? '#e9ecf1' : '#fdecea', class: step.type === 'pause' ? 'tl-pause' : 'tl-limited' }));
    }
    for (const lane of lanes) {
      const values = timeline.lanes[lane.channel.channel];
      let path = '';
      let drawing = false;
      values.forEach((w, i) => {
        if (!w) { drawing = false; return; }
        path += `${drawing ? 'L' : 'M'}${x(timeline.times[i]).toFixed(1)} ${lane.y(w).toFixed(1)}`;
        drawing = true;
      });
      area.append(svg('path', { d: path, fill: 'none', stroke: lane.colour, 'stroke-width': 2, 'data-channel': lane.channel.channel }));
    }
    timeline.steps.forEach((step) => {
      if (step.type !== 'move') return;
      for (const lane of lanes) {
        const channel = lane.channel.channel;
        const value = widthAt(channel, step.end);
        if (!value) continue;
        area.append(svg('circle', {
          cx: x(step.end), cy: lane.y(value), r: 6, fill: lane.colour, stroke: '#fff', 'stroke-width': 2, class: 'tl-point',
          'data-step': step.index, 'data-channel': channel, 'data-value': value,
        }, svg('title', {}, `frame ${step.frame} on ${channelLabel(lane.channel)}: ${value} us at ${step.end} ms`)));
      }
    });
    if (sounds.length) {
      const top = RULER + lanes.length * LANE;
      for (const step of sounds) {
        const long = step.length === null || step.length === undefined ? null : step.length;
        area.append(svg('rect', { x: x(step.start), y: top + 14, width: Math.max(3, (long ?? 0) * pxPerMs), height: LANE - 28, fill: '#e1bee7', class: 'tl-sound' }),
          svg('text', { x: x(step.start) + 4, y: top + 12, class: 'tl-tick' }, `${step.file}${long === null ? ' (length unknown)' : ` ${long} ms`}`));
      }
    }
    area.append(svg('line', { class: 'tl-cursor', x1: 0, x2: 0, y1: 0, y2: height, stroke: '#c62828', 'stroke-width': 2 }));
    area.addEventListener('pointerdown', pointerDown);

    // The steps above the lanes, with each move's profile.
    const strip = element('div', { class: 'tl-steps' });
    strip.style.width = `${width}px`;
    for (const step of timeline.steps) {
      if (step.type === 'sound') continue;
      const block = element('div', { class: 'tl-step', 'data-step': step.index },
        element('span', {}, `${step.index + 1} ${step.type === 'move' ? `▸ F${step.frame}` : 'pause'} ${step.time} ms`));
      block.style.left = `${x(step.start)}px`;
      block.style.width = `${Math.max(1, (step.end - step.start) * pxPerMs)}px`;
      if (step.type === 'move') {
        const chosen = editor.steps()[step.index]?.profile ?? '';
        const select = element('select', { 'aria-label': `profile of step ${step.index + 1}` },
          element('option', { value: '' }, step.profile ? `default (${step.profile})` : 'default'), ...PROFILES.map((p) => element('option', { value: p }, p)));
        select.value = chosen;
        select.addEventListener('change', () => writeSteps((steps) => {
          if (select.value) steps[step.index].profile = select.value; else delete steps[step.index].profile;
        }, select));
        block.append(select);
      }
      if (step.limitedBy !== undefined) {
        block.classList.add('limited');
        block.append(element('span', { class: 'tl-limit' }, limitText(step)));
        block.title = limitText(step);
      }
      strip.append(block);
    }

    const names = [element('div', { class: 'tl-spacer' })];
    for (const lane of lanes) {
      const name = element('div', { class: 'tl-name', 'data-channel': lane.channel.channel },
        element('span', { class: 'tl-label' }, channelLabel(lane.channel)),
        element('span', { class: 'tl-value' }, ''),
        element('span', { class: 'tl-range' }, `${lane.scale.low}–${lane.scale.high} us`));
      name.querySelector('.tl-label').style.color = lane.colour;
      names.push(name);
    }
    if (sounds.length) names.push(element('div', { class: 'tl-name' }, element('span', { class: 'tl-label' }, 'sound')));
    $('.tl-names').replaceChildren(...names);
    $('.tl-scroll').replaceChildren(strip, area);
    showCursor(Math.min(cursor, end), false);
    noteEdited();
    $('#timeline').dataset.drawn = Number($('#timeline').dataset.drawn ?? 0) + 1;
  }

  // The editor's unsaved steps are not the action the studio plans: the timeline says so.
  function noteEdited() {
    if (shown && editor.edited()) note('The timeline shows the action as saved: save the editor\'s changes to see them.', true);
    else if ($('#tlNote').classList.contains('bad') && $('#tlNote').textContent.startsWith('The timeline shows')) note('');
  }

  // ---- Edits, written at once ----

  // The action's steps changed by `change` and saved; undo and redo save them back and forth.
  function writeSteps(change, control) {
    if (editor.edited() || shown.action !== editor.action()) {
      note('Save or undo the editor\'s changes first.', true);
      return draw();
    }
    const number = shown.action;
    const before = copy(editor.steps());
    const after = copy(before);
    change(after);
    const save = (steps) => {
      editor.setSteps(copy(steps));
      send({ op: 'saveAction', action: number, steps }, control.isConnected ? control : $('.tl-body'));
    };
    save(after);
    editor.written({ undo: () => save(before), redo: () => save(after) });
  }

  function writeFrame(frame, before, after) {
    const save = (widths) => send({ op: 'saveFrame', frame, widths }, $('.tl-body'));
    save(after);
    editor.written({ undo: () => save(before), redo: () => save(after) });
  }

  // A point taken: sideways it changes its step's time, up and down its frame's width on that
  // channel, within the channel's range.
  function dragPoint(event, point) {
    const area = point.ownerSVGElement;
    const step = shown.steps[Number(point.dataset.step)];
    const channel = Number(point.dataset.channel);
    const lane = shown.scales.find((l) => l.channel.channel === channel);
    const value = Number(point.dataset.value);
    const label = svg('text', { class: 'tl-drag', x: point.getAttribute('cx'), y: Number(point.getAttribute('cy')) - 10 });
    area.append(label);
    let axis = null;
    let result = null;
    area.setPointerCapture(event.pointerId);
    const move = (moved) => {
      const dx = moved.clientX - event.clientX;
      const dy = moved.clientY - event.clientY;
      if (!axis && Math.max(Math.abs(dx), Math.abs(dy)) < DRAG_PX) return;
      axis ??= Math.abs(dx) >= Math.abs(dy) ? 'time' : 'width';
      if (axis === 'time') {
        result = Math.max(0, Math.round((step.time + dx / pxPerMs) / TIME_STEP_MS) * TIME_STEP_MS);
        point.setAttribute('cx', x(step.end + result - step.time));
        label.textContent = `${step.time} → ${result} ms`;
      } else {
        const perPx = (lane.scale.high - lane.scale.low) / (LANE - 2 * PAD);
        result = clamp(Math.round(value - dy * perPx), lane.channel.min, lane.channel.max);
        point.setAttribute('cy', lane.y(result));
        const end = result === lane.channel.min || result === lane.channel.max ? ' (range end)' : '';
        label.textContent = `${value} → ${result} us${end}`;
      }
      label.setAttribute('x', point.getAttribute('cx'));
      label.setAttribute('y', Number(point.getAttribute('cy')) - 10);
    };
    const up = () => {
      area.removeEventListener('pointermove', move);
      area.removeEventListener('pointerup', up);
      area.removeEventListener('pointercancel', up);
      label.remove();
      if (axis === 'time' && result !== step.time) writeSteps((steps) => { steps[step.index].time = result; }, $('.tl-body'));
      else if (axis === 'width' && result !== value) {
        // Widths as sent: the studio takes the channel's offset away.
        writeFrame(step.frame, { [channel]: value }, { [channel]: result });
      } else draw();
    };
    area.addEventListener('pointermove', move);
    area.addEventListener('pointerup', up);
    area.addEventListener('pointercancel', up);
  }

  // ---- The cursor ----

  function showCursor(ms, moveRobot = true) {
    cursor = clamp(Math.round(ms), 0, shown.duration);
    const line = $('.tl-lanes .tl-cursor');
    line?.setAttribute('x1', x(cursor));
    line?.setAttribute('x2', x(cursor));
    $('#tlCursor').textContent = `cursor ${cursor} ms`;
    const pose = {};
    for (const lane of shown.scales) {
      const width = widthAt(lane.channel.channel, cursor);
      if (width) pose[lane.channel.channel] = width;
      const cell = $(`.tl-name[data-channel="${lane.channel.channel}"] .tl-value`);
      if (cell) cell.textContent = width ? `${width} us` : '–';
    }
    if (moveRobot && $('#tlLive').checked) sendPose(pose);
  }

  // The robot follows the scrubbed pose, at most one request each POSE_SEND_MS, the last one always.
  function sendPose(pose) {
    clearTimeout(poseTimer);
    const go = () => {
      lastPose = Date.now();
      poseTimer = null;
      send({ op: 'pose', widths: pose, time: POSE_SEND_MS }, $('#tlLive').parentElement, { background: true });
    };
    const wait = POSE_SEND_MS - (Date.now() - lastPose);
    if (wait <= 0) go(); else poseTimer = setTimeout(go, wait);
  }

  function pointerDown(event) {
    if (!shown || event.button !== 0) return;
    if (event.target.classList.contains('tl-point')) return dragPoint(event, event.target);
    const area = event.currentTarget;
    const at = (e) => showCursor((e.clientX - area.getBoundingClientRect().left - LEFT) / pxPerMs);
    at(event);
    area.setPointerCapture(event.pointerId);
    const up = () => {
      area.removeEventListener('pointermove', at);
      area.removeEventListener('pointerup', up);
      area.removeEventListener('pointercancel', up);
    };
    area.addEventListener('pointermove', at);
    area.addEventListener('pointerup', up);
    area.addEventListener('pointercancel', up);
  }

  // The step under the cursor: the move or pause that holds it, with a sound that starts with it.
  function stepAtCursor() {
    const steps = shown.steps;
    let found = steps.findIndex((step) => step.end !== undefined && step.start <= cursor && cursor < step.end);
    if (found === -1) found = Math.max(0, steps.findLastIndex((step) => step.start <= cursor));
    while (found > 0 && steps[found - 1].type === 'sound' && steps[found - 1].start === steps[found].start) found--;
    return found;
  }

  function playFromHere() {
    if (!shown) return;
    const from = stepAtCursor();
    looping = { action: shown.action, from };
    send({ op: 'play', action: shown.action, from }, $('#tlPlay'));
  }

  // "loop": the play started here starts again when the action ends, until unticked or STOP.
  function followState(state) {
    // A timeline refused while the robot moved is asked for again once it holds still, before a
    // loop plays the action again.
    if (postponed && !state.playing) {
      postponed = false;
      ask();
    }
    if (wasPlaying && !state.action && looping && $('#tlLoop').checked)
      send({ op: 'play', action: looping.action, from: looping.from }, $('#tlLoop').parentElement);
    wasPlaying = state.action;
    noteEdited();
  }

  function stopLoop() {
    $('#tlLoop').checked = false;
    looping = null;
  }

  function zoom(factor) {
    if (!shown) return;
    const scroll = $('.tl-scroll');
    const middle = (scroll.scrollLeft + scroll.clientWidth / 2 - LEFT) / pxPerMs;
    pxPerMs = clamp(pxPerMs * factor, 0.02, 4);
    zoomed = true;
    draw();
    scroll.scrollLeft = x(middle) - scroll.clientWidth / 2;
  }

  listen((message) => {
    if (message.type === 'hello') ask();
    else if (message.type === 'state') followState(message);
    else if (message.type === 'reply' && message.id === asked) {
      asked = null;
      $('#timeline').setAttribute('aria-busy', 'false');
      if (!message.ok && message.error.startsWith('busy:')) {
        postponed = true;
        return note('asked again once the robot holds still');
      }
      if (!message.ok) return note(message.error, true);
      if (shown?.action !== message.action) { zoomed = false; cursor = 0; }
      shown = message;
      note('');
      draw();
    }
  });

  window.addEventListener('DOMContentLoaded', () => {
    $('#editAction').addEventListener('change', ask);
    $('#tlZoomIn').addEventListener('click', () => zoom(ZOOM));
    $('#tlZoomOut').addEventListener('click', () => zoom(1 / ZOOM));
    $('#tlPlay').addEventListener('click', playFromHere);
    $('#tlLive').addEventListener('change', () => { if ($('#tlLive').checked && shown) showCursor(cursor); });
    $('#tlLoop').addEventListener('change', () => { if (!$('#tlLoop').checked) looping = null; });
    $('#stop').addEventListener('click', stopLoop);
    document.addEventListener('keydown', (event) => { if (event.key === 'Escape') stopLoop(); });
  });
})();
