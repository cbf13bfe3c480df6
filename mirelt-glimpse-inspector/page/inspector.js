'use strict';

// The inspector page. Every address is relative, so each request carries the token that is the
// first segment of the page's own path. Texts from the desktop (titles, names) only ever become
// text nodes.

const $ = (id) => document.getElementById(id);
// Lines kept in the log per event type, newest first.
const LOG_LINES_PER_TYPE = 200;
const LOG_LINE_CHARS = 400;
const SECTION_EVENTS = 12;

function element(tag, properties = {}, ...children) {
  const node = Object.assign(document.createElement(tag), properties);
  node.append(...children);
  return node;
}

async function call(method, route, body) {
  const init = method === 'POST' ? { method, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body ?? {}) } : {};
  const response = await fetch(route, init);
  const value = await response.json();
  if (!response.ok) throw new Error(`${value.error.code}: ${value.error.message}`);
  return value;
}

function status(section, text, failed = false) {
  const node = $(`${section}-status`);
  node.textContent = text;
  node.classList.toggle('failed', failed);
}

// Runs a call for a section, showing its failure there.
async function attempt(section, run) {
  try {
    return await run();
  } catch (error) {
    status(section, error.message, true);
    return undefined;
  }
}

// Where the desktop copies the window's rectangle of the screen instead of the window alone.
const COVERING = ' Windows above it show in the picture.';
const count = (value) => value.toLocaleString('en-US');
const boundsText = (bounds) => (bounds ? `${bounds.x}, ${bounds.y}  ${bounds.width} × ${bounds.height}` : '—');

// --- permissions

async function refreshPermissions() {
  const event = await attempt('windows', () => call('GET', 'api/permissions'));
  if (!event) return;
  $('permissions').replaceChildren(...['accessibility', 'inputMonitoring', 'screenRecording']
    .filter((name) => event[name])
    .map((name) => element('li', { className: event[name], textContent: `${name}: ${event[name]}` })));
}

// --- windows

async function refreshWindows() {
  status('windows', 'Listing…');
  const answer = await attempt('windows', () => call('GET', 'api/windows'));
  if (!answer) return;
  const rows = answer.windows.map((window) => {
    const icon = window.appIconDataUrl?.startsWith('data:image/png;base64,')
      ? element('img', { className: 'icon', alt: '', src: window.appIconDataUrl })
      : element('span', { className: 'icon' });
    const button = (text, action) => element('button', { type: 'button', textContent: text, onclick: () => action(window) });
    const row = element('tr', {},
      element('td', {}, icon),
      element('td', { textContent: window.windowTitle ?? '(untitled)' }),
      element('td', { textContent: window.appName ?? '?' }),
      element('td', { textContent: boundsText(window.bounds) }),
      element('td', { textContent: String(window.windowId) }),
      element('td', { className: 'actions' }, button('Snapshot', snapshot), button('Frames', showFrames), button('Shield', aimShield)));
    row.dataset.windowId = String(window.windowId);
    return row;
  });
  $('window-rows').replaceChildren(...rows);
  status('windows', `${answer.windows.length} capturable windows, front to back.`);
}

// --- snapshot

async function snapshot(window) {
  status('snapshot', `Capturing ${window.windowTitle ?? window.windowId}…`);
  const shot = await attempt('snapshot', () => call('POST', 'api/snapshot', { windowId: window.windowId }));
  if (!shot) return;
  $('snapshot-image').src = `snapshots/${shot.name}`;
  status('snapshot', `${shot.windowTitle ?? window.windowId}: ${shot.width} × ${shot.height} px, ` +
    `${count(shot.bytes)} bytes of PNG, ${shot.elapsedMs} ms from command to captured.${shot.coveringWindowsShow ? COVERING : ''}`);
}

// --- frames

let framesWindow = null;

function showFrames(window) {
  framesWindow = window.windowId;
  $('frames-image').src = `frames?window=${window.windowId}`;
  $('frames-stop').disabled = false;
  status('frames', `${window.windowTitle ?? window.windowId}: starting…`);
}

function stopFrames() {
  framesWindow = null;
  $('frames-image').removeAttribute('src');
  $('frames-stop').disabled = true;
  status('frames', 'Stopped.');
}

function frameRate(message) {
  if (message.windowId !== framesWindow) return;
  status('frames', `Window ${message.windowId}: ${message.fps} frames per second, ` +
    `${count(message.bytesPerFrame)} bytes per frame.${message.coveringWindowsShow ? COVERING : ''}`);
}

// --- audio

async function refreshInputs() {
  const answer = await attempt('audio', () => call('GET', 'api/audio-inputs'));
  if (!answer) return;
  $('input-rows').replaceChildren(...answer.devices.map((device) => element('tr', {},
    element('td', { textContent: device.name }), element('td', { textContent: device.id }),
    element('td', { textContent: device.default ? 'yes' : '' }), element('td', { textContent: device.bluetooth ? 'yes' : '' }))));
  $('audio-device').replaceChildren(...answer.devices.map((device) =>
    element('option', { value: device.id, textContent: device.name, selected: device.default })));
}

async function startAudio() {
  status('audio', 'Starting…');
  const inputDevice = $('audio-device').value || undefined;
  const started = await attempt('audio', () => call('POST', 'api/audio/start', { inputDevice }));
  if (started) status('audio', `System audio: ${started.system}; microphone: ${started.microphone}.`);
}

async function stopAudio() {
  if (await attempt('audio', () => call('POST', 'api/audio/stop'))) status('audio', 'Stopped.');
}

function level(message) {
  $(`meter-${message.source}`).style.width = `${Math.min(1, message.level) * 100}%`;
  $(`level-${message.source}`).textContent = message.level.toFixed(3);
}

// --- shield

function aimShield(window) {
  if (!window.bounds) {
    status('shield', `The list gives no bounds for ${window.windowTitle ?? window.windowId}: type its frame.`);
    return;
  }
  for (const key of ['x', 'y', 'width', 'height']) $(`shield-${key}`).value = String(window.bounds[key]);
  status('shield', `Frame of ${window.windowTitle ?? window.windowId}.`);
}

async function engageShield(submit) {
  submit.preventDefault();
  const frame = Object.fromEntries(['x', 'y', 'width', 'height'].map((key) => [key, Number($(`shield-${key}`).value)]));
  const event = await attempt('shield', () => call('POST', 'api/shield/engage', { frame, label: $('shield-label').value }));
  if (event) status('shield', `${shieldText(event)}.`);
}

const shieldText = (event) => `${event.id} ${event.state}${event.reason ? ` (${event.reason})` : ''}`;

function shieldEvent(event) {
  const shown = $('shields').querySelector(`[data-id="${CSS.escape(event.id)}"]`);
  if (event.state === 'engaged' && !shown) {
    const release = element('button', { type: 'button', textContent: 'Release',
      onclick: () => attempt('shield', () => call('POST', 'api/shield/release', { id: event.id })) });
    const chip = element('li', {}, `${event.id} `, release);
    chip.dataset.id = event.id;
    $('shields').append(chip);
  } else if (event.state !== 'engaged' && shown) {
    shown.remove();
  }
}

// --- Escape monitor

function escapeState(event) {
  $('escape-state').textContent = event.armed ? 'armed' : 'disarmed';
}

// --- the event log and the live messages

const logRows = new Map();

function addFilterOption(type) {
  const options = [...$('log-filter').options].map((option) => option.value);
  if (options.includes(type)) return;
  $('log-filter').append(element('option', { value: type, textContent: type }));
}

const filteredOut = (type) => $('log-filter').value !== '' && $('log-filter').value !== type;
const clock = (at) => new Date(at).toISOString().slice(11, 23);

function applyFilter() {
  for (const row of $('log-rows').rows) row.hidden = filteredOut(row.dataset.type);
}

function logLine(message) {
  const type = String(message.event.type);
  const text = JSON.stringify(message.event);
  const row = element('tr', {},
    element('td', { textContent: clock(message.at) }),
    element('td', { textContent: message.source }),
    element('td', { textContent: type }),
    element('td', { className: 'line', textContent: text.length > LOG_LINE_CHARS ? `${text.slice(0, LOG_LINE_CHARS)}…` : text }));
  row.dataset.type = type;
  row.hidden = filteredOut(type);
  $('log-rows').prepend(row);
  addFilterOption(type);
  const rows = logRows.get(type) ?? [];
  rows.push(row);
  if (rows.length > LOG_LINES_PER_TYPE) rows.shift().remove();
  logRows.set(type, rows);
}

function sectionEvent(list, text) {
  $(list).prepend(element('li', { textContent: text }));
  while ($(list).children.length > SECTION_EVENTS) $(list).lastElementChild.remove();
}

const SECTIONS = { watch: 'windows', frames: 'frames', system: 'audio', microphone: 'audio', shield: 'shield', escape: 'escape' };

function line(message) {
  logLine(message);
  const { event, source } = message;
  const time = clock(message.at);
  if (event.type === 'error' && SECTIONS[source]) status(SECTIONS[source], `${source}: ${event.code}: ${event.message}`, true);
  if (event.type === 'shield') {
    shieldEvent(event);
    sectionEvent('shield-events', `${time}  ${shieldText(event)}`);
  }
  if (event.type === 'escape-monitor-state') escapeState(event);
  if (event.type === 'escape') sectionEvent('escape-events', `${time}  Escape`);
  if (event.type === 'physical-input') sectionEvent('escape-events', `${time}  physical ${event.kind} input (event type ${event.eventType})`);
}

function ended(message) {
  const section = SECTIONS[message.source];
  if (section) status(section, `The ${message.source} helper ended (${message.status}).`);
  if (message.source === 'escape') $('escape-state').textContent = 'not started';
}

function refreshAll() {
  refreshPermissions();
  refreshWindows();
  refreshInputs();
}

function connect() {
  const events = new EventSource('events');
  const handlers = { line, level, frames: frameRate, ended };
  events.onopen = () => {
    // The first calls wait for the live messages, so that their lines are in the log.
    if ($('connection').textContent === 'connecting…') refreshAll();
    $('connection').textContent = 'live';
    $('connection').classList.remove('failed');
  };
  events.onerror = () => {
    $('connection').textContent = 'reconnecting…';
    $('connection').classList.add('failed');
  };
  events.onmessage = (event) => {
    const message = JSON.parse(event.data);
    handlers[message.kind]?.(message);
  };
}

window.addEventListener('DOMContentLoaded', () => {
  $('permissions-refresh').onclick = refreshPermissions;
  $('windows-refresh').onclick = refreshWindows;
  $('frames-stop').onclick = stopFrames;
  $('audio-start').onclick = startAudio;
  $('audio-stop').onclick = stopAudio;
  $('shield-form').onsubmit = engageShield;
  $('shield-release-all').onclick = () => attempt('shield', () => call('POST', 'api/shield/release-all'));
  $('escape-arm').onclick = () => attempt('escape', () => call('POST', 'api/escape/arm'));
  $('escape-disarm').onclick = () => attempt('escape', () => call('POST', 'api/escape/disarm'));
  $('log-filter').onchange = applyFilter;
  connect();
});
