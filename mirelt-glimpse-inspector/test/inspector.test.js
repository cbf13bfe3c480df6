'use strict';

// The inspector page in Debian's headless chromium, against the real helper on a private desktop
// (Xvfb, openbox, PulseAudio): what the page shows is compared with what the X screen and the
// sound server do. The page's screenshots are kept in $INSPECTOR_SCREENSHOTS.

const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const { once } = require('node:events');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { after, before, test } = require('node:test');

const { startDesktop, sleep } = require('../../mirelt-glimpse-client/test/support/desktop');
const { Browser } = require('./support/chromium');

const inspectorMain = path.join(__dirname, '..', 'inspector.js');
const screenshots = process.env.INSPECTOR_SCREENSHOTS ?? fs.mkdtempSync(path.join(os.tmpdir(), 'inspector-screenshots-'));
fs.mkdirSync(screenshots, { recursive: true });
const TICKING_TITLE = 'Inspector ticking terminal';
const ICON = '/usr/share/pixmaps/xterm_48x48.xpm';

let desktop;
let inspector;
let browser;
let page;
const children = [];

const x = (command, args, options = {}) => execFileSync(command, args, { env: { ...process.env, ...desktop.env }, ...options });

function startChild(command, args, options = {}) {
  const child = spawn(command, args, { env: { ...process.env, ...desktop.env }, stdio: 'ignore', ...options });
  children.push(child);
  return child;
}

// The client area of the window on the screen.
function geometry(windowId) {
  const text = x('xwininfo', ['-id', String(windowId)], { encoding: 'utf8' });
  const value = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(text)[1]);
  return { x: value('Absolute upper-left X'), y: value('Absolute upper-left Y'), width: value('Width'), height: value('Height') };
}

// The root window's pixels, RGB.
function screen() {
  const size = x('xdpyinfo', [], { encoding: 'utf8' }).match(/dimensions:\s+(\d+)x(\d+)/);
  return { width: Number(size[1]), height: Number(size[2]), data: x('import', ['-window', 'root', '-depth', '8', 'rgb:-'], { maxBuffer: 64 << 20 }) };
}

// The share of pixels of `frame` of the screen `image` that are within `tolerance` of `other` in
// every channel; `other` is an RGBA image of the frame's size.
function matchingShare(image, frame, other, tolerance = 8) {
  let matching = 0;
  for (let row = 0; row < frame.height; row += 1) {
    for (let column = 0; column < frame.width; column += 1) {
      const a = ((frame.y + row) * image.width + frame.x + column) * 3;
      const b = (row * frame.width + column) * 4;
      if ([0, 1, 2].every((c) => Math.abs(image.data[a + c] - other[b + c]) <= tolerance)) matching += 1;
    }
  }
  return matching / (frame.width * frame.height);
}

// The mean absolute difference of two screens over `frame`.
function meanDifference(one, two, frame) {
  let sum = 0;
  for (let row = 0; row < frame.height; row += 1) {
    const start = ((frame.y + row) * one.width + frame.x) * 3;
    for (let i = start; i < start + frame.width * 3; i += 1) sum += Math.abs(one.data[i] - two.data[i]);
  }
  return sum / (frame.width * frame.height * 3);
}

// The premultiplied colour and the alpha of each of the 8 × 8 blocks of a square RGBA image.
function blockAverages(rgba, size) {
  const sums = new Array(8 * 8 * 4).fill(0);
  for (let row = 0; row < size; row += 1) {
    for (let column = 0; column < size; column += 1) {
      const pixel = (row * size + column) * 4;
      const block = (Math.floor((row * 8) / size) * 8 + Math.floor((column * 8) / size)) * 4;
      const alpha = rgba[pixel + 3];
      for (let c = 0; c < 3; c += 1) sums[block + c] += (rgba[pixel + c] * alpha) / 255;
      sums[block + 3] += alpha;
    }
  }
  return sums.map((sum) => sum / ((size / 8) * (size / 8)));
}

// The RGBA pixels of an <img> of the page at its natural size.
async function imagePixels(selector) {
  const { width, height, rgba } = await page.evaluate(`(() => {
    const image = document.querySelector(${JSON.stringify(selector)});
    const canvas = Object.assign(document.createElement('canvas'), { width: image.naturalWidth, height: image.naturalHeight });
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const bytes = context.getImageData(0, 0, canvas.width, canvas.height).data;
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return { width: canvas.width, height: canvas.height, rgba: btoa(text) };
  })()`);
  return { width, height, rgba: Buffer.from(rgba, 'base64') };
}

async function save(name, png) {
  fs.writeFileSync(path.join(screenshots, name), png ?? (await page.screenshot()));
}

const click = (element) => page.evaluate(`${element}.click()`);
const $ = (selector) => `document.querySelector(${JSON.stringify(selector)})`;
const rowButton = (windowId, text) =>
  `[...document.querySelectorAll('#window-rows tr[data-window-id="${windowId}"] button')].find((b) => b.textContent === ${JSON.stringify(text)})`;
const text = (id) => page.evaluate(`document.getElementById(${JSON.stringify(id)}).textContent`);

// Gives the window xterm's own 48 × 48 icon as _NET_WM_ICON, as a desktop's application sets
// it; resolves with the icon's RGBA pixels.
function setIcon(windowId) {
  const rgba = x('convert', [ICON, '-depth', '8', 'rgba:-']);
  x(path.join(__dirname, 'support', 'set_window_icon.py'), [String(windowId), '48', '48'], { input: rgba });
  return rgba;
}

// Two seconds of a 440 Hz tone at half scale into the private speakers; the player ends after it.
function playTone() {
  const rate = 48000;
  const tone = Buffer.alloc(rate * 2 * 4);
  for (let i = 0; i < rate * 2; i += 1) {
    const sample = Math.round(Math.sin((2 * Math.PI * 440 * i) / rate) * 16384);
    tone.writeInt16LE(sample, i * 4);
    tone.writeInt16LE(sample, i * 4 + 2);
  }
  const player = startChild('pacat', ['--playback', '--device=Speakers', '--format=s16le', `--rate=${rate}`, '--channels=2'],
    { stdio: ['pipe', 'ignore', 'ignore'] });
  player.stdin.end(tone);
  return player;
}

function request(route, headers = {}) {
  return new Promise((resolve, reject) => {
    const url = new URL(route, inspector.url);
    http.get(url, { headers }, (response) => {
      response.resume();
      response.on('end', () => resolve(response.statusCode));
    }).on('error', reject);
  });
}

before(async () => {
  desktop = await startDesktop();
  // A terminal whose picture changes ten times a second, for the live frames.
  startChild('xterm', ['-geometry', '60x16+700+40', '-T', TICKING_TITLE, '-e', 'sh', '-c',
    'i=0; while :; do i=$((i+1)); echo "tick $i"; sleep 0.1; done']);
  for (let tries = 0; !desktop.tickingId; tries += 1) {
    assert.ok(tries < 100, 'the ticking terminal did not appear');
    await sleep(100);
    desktop.tickingId = Number(x('sh', ['-c', `xdotool search --onlyvisible --name '^${TICKING_TITLE}$' || true`], { encoding: 'utf8' }).split('\n')[0]);
  }
  desktop.icon = setIcon(desktop.windowId);
  setIcon(desktop.tickingId);

  const child = startChild(process.execPath, [inspectorMain], { stdio: ['ignore', 'pipe', 'pipe'] });
  inspector = { child, stdout: '', stderr: '' };
  child.stderr.setEncoding('utf8').on('data', (chunk) => {
    inspector.stderr += chunk;
  });
  for await (const line of readline.createInterface({ input: child.stdout })) {
    inspector.stdout += `${line}\n`;
    const url = /(http:\/\/127\.0\.0\.1:\d+\/[\w-]+\/)/.exec(line);
    if (url) {
      inspector.url = url[1];
      break;
    }
  }
  assert.ok(inspector.url, `the inspector printed its address: ${inspector.stderr}`);
  inspector.token = new URL(inspector.url).pathname.split('/')[1];

  browser = await Browser.launch();
  page = await browser.newPage(1400, 1400);
  assert.equal(await page.open(inspector.url), 200);
});

after(async () => {
  if (inspector?.child.exitCode === null) {
    inspector.child.kill('SIGTERM');
    await once(inspector.child, 'exit');
  }
  for (const child of children) child.kill('SIGKILL');
  await browser?.close();
  // The token is in the address printed once, never in anything else the inspector writes.
  if (inspector?.token) {
    assert.equal(inspector.stdout.split(inspector.token).length, 2);
    assert.ok(!inspector.stderr.includes(inspector.token), inspector.stderr);
  }
});

test('the window list shows both terminals with their icon', async () => {
  await page.until('the list and its icons', `document.querySelectorAll('#window-rows tr').length >= 2 &&
    [...document.querySelectorAll('#window-rows img.icon')].every((icon) => icon.naturalWidth > 0)`);
  const rows = await page.evaluate(`[...document.querySelectorAll('#window-rows tr')].map((row) => ({
    id: Number(row.dataset.windowId), title: row.cells[1].textContent, app: row.cells[2].textContent,
    bounds: row.cells[3].textContent, icon: row.querySelector('img.icon').naturalWidth }))`);
  const terminal = rows.find((row) => row.id === desktop.windowId);
  const frame = geometry(desktop.windowId);
  assert.deepEqual({ ...terminal, icon: terminal?.icon > 0 }, { id: desktop.windowId, title: desktop.windowTitle, app: 'XTerm',
    bounds: `${frame.x}, ${frame.y}  ${frame.width} × ${frame.height}`, icon: true });
  assert.ok(rows.some((row) => row.id === desktop.tickingId && row.title === TICKING_TITLE), JSON.stringify(rows));
  // The helper scales the icon to 64 × 64: its 8 × 8 blocks look like those of xterm's own.
  const icon = await imagePixels(`#window-rows tr[data-window-id="${desktop.windowId}"] img.icon`);
  assert.deepEqual([icon.width, icon.height], [64, 64]);
  const shown = blockAverages(icon.rgba, 64);
  const expected = blockAverages(desktop.icon, 48);
  const worst = Math.max(...shown.map((value, index) => Math.abs(value - expected[index])));
  assert.ok(worst < 24, `the icon's blocks differ from xterm's by up to ${worst.toFixed(1)}`);
  await save('windows.png');
});

test('a snapshot shows the window as it is on the screen, with its size and time', async () => {
  await click(rowButton(desktop.windowId, 'Snapshot'));
  await page.until('the snapshot', `document.getElementById('snapshot-image').complete && document.getElementById('snapshot-image').naturalWidth > 0`);
  const frame = geometry(desktop.windowId);
  assert.match(await text('snapshot-status'), new RegExp(`^${desktop.windowTitle}: ${frame.width} × ${frame.height} px, [\\d,]+ bytes of PNG, \\d+ ms from command to captured\\.$`));
  const shot = await imagePixels('#snapshot-image');
  assert.deepEqual([shot.width, shot.height], [frame.width, frame.height]);
  const share = matchingShare(screen(), frame, shot.rgba);
  assert.ok(share > 0.99, `${(share * 100).toFixed(1)} % of the snapshot's pixels are the screen's`);
  await save('snapshot.png');
});

test('the live frames change while the window does', async () => {
  await click(rowButton(desktop.tickingId, 'Frames'));
  await page.until('a frame', `document.getElementById('frames-image').naturalWidth > 0`);
  await page.until('the frame rate', `/frames per second, [\\d,]+ bytes per frame/.test(document.getElementById('frames-status').textContent)`);
  const rect = await page.evaluate(`(() => { const r = document.getElementById('frames-image').getBoundingClientRect();
    return { x: r.x + scrollX, y: r.y + scrollY, width: r.width, height: r.height }; })()`);
  const first = await page.screenshot(rect);
  await sleep(700);
  const second = await page.screenshot(rect);
  await save('frames-1.png', first);
  await save('frames-2.png', second);
  assert.ok(!first.equals(second), 'two pictures of the frames differ');
  const status = await text('frames-status');
  const fps = Number(/([\d.]+) frames per second/.exec(status)[1]);
  assert.ok(fps >= 3, status);
  await click($('#frames-stop'));
});

test('the system meter moves while a tone plays and falls back after it, and the microphone reads', async () => {
  await page.until('the input list', `document.querySelectorAll('#input-rows tr').length > 0`);
  assert.equal(await page.evaluate(`document.querySelector('#input-rows tr').cells[1].textContent`), 'Microphone');
  await click($('#audio-start'));
  await page.until('both meters', `document.getElementById('audio-status').textContent === 'System audio: running; microphone: running.'`);
  await page.until('silence', `document.getElementById('level-system').textContent === '0.000'`);
  const player = playTone();
  const loud = await page.until('the meter rising', `Number(document.getElementById('level-system').textContent) > 0.2 && document.getElementById('level-system').textContent`, 10000);
  await save('audio.png');
  await once(player, 'exit');
  await page.until('the meter falling', `document.getElementById('level-system').textContent === '0.000'`);
  assert.ok(Number(loud) > 0.2);
  await page.until('a microphone level', `[...document.querySelectorAll('#log-rows tr')].some((row) => row.cells[1].textContent === 'microphone' && JSON.parse(row.cells[3].textContent).level > 0.5)`);
  await click($('#audio-stop'));
  await page.until('the meters stopping', `document.getElementById('audio-status').textContent === 'Stopped.'`);
});

test('a shield engaged from the page covers the window on the X screen until it is released', async () => {
  const frame = geometry(desktop.windowId);
  await click(rowButton(desktop.windowId, 'Shield'));
  // The window's listed bounds fill the frame: nothing is typed.
  const filled = await page.evaluate(`Object.fromEntries(['x', 'y', 'width', 'height'].map((key) => [key, Number(document.getElementById('shield-' + key).value)]))`);
  assert.deepEqual(filled, frame);
  const uncovered = screen();
  await page.evaluate(`document.getElementById('shield-form').requestSubmit()`);
  await page.until('the engaged shield', `document.querySelector('#shields li')?.dataset.id`);
  await sleep(300);
  const covered = screen();
  const panel = Number(x('xdotool', ['search', '--onlyvisible', '--name', '^mirelt-glimpse panel$'], { encoding: 'utf8' }).split('\n')[0]);
  assert.deepEqual(geometry(panel), frame);
  const tint = meanDifference(uncovered, covered, frame);
  assert.ok(tint > 10, `the shield changes the window's pixels on the screen by ${tint.toFixed(1)} on average`);
  fs.writeFileSync(path.join(screenshots, 'x-screen-shield.png'), x('import', ['-window', 'root', 'png:-'], { maxBuffer: 64 << 20 }));
  await save('shield.png');

  await click($('#shields li button'));
  await page.until('the release', `document.querySelectorAll('#shields li').length === 0`);
  await sleep(300);
  const released = meanDifference(uncovered, screen(), frame);
  assert.ok(released < 1, `after the release the window's pixels differ by ${released.toFixed(1)} on average`);
  assert.match(await text('shield-events'), /released \(explicit\)[\s\S]*engaged/);
});

test('the Escape monitor arms and disarms from the page', async () => {
  await click($('#escape-arm'));
  await page.until('armed', `document.getElementById('escape-state').textContent === 'armed'`);
  await click($('#escape-disarm'));
  await page.until('disarmed', `document.getElementById('escape-state').textContent === 'disarmed'`);
});

test('the log holds every line with its type and shows one type when filtered', async () => {
  const types = await page.evaluate(`[...new Set([...document.querySelectorAll('#log-rows tr')].map((row) => row.dataset.type))]`);
  for (const type of ['permissions', 'windows', 'captured', 'audio-inputs', 'audio-level', 'ready', 'shield', 'escape-monitor-state']) {
    assert.ok(types.includes(type), `${type} in ${types}`);
  }
  await page.evaluate(`(() => { const filter = document.getElementById('log-filter'); filter.value = 'shield'; filter.dispatchEvent(new Event('change')); })()`);
  const shown = await page.evaluate(`[...document.querySelectorAll('#log-rows tr')].filter((row) => !row.hidden).map((row) => row.dataset.type)`);
  assert.ok(shown.length >= 2 && shown.every((type) => type === 'shield'), String(shown));
  await save('log-filtered.png');
  await page.evaluate(`(() => { const filter = document.getElementById('log-filter'); filter.value = ''; filter.dispatchEvent(new Event('change')); })()`);
});

test('every mode runs at once: frames, meters, a shield and the armed monitor', async () => {
  await click(rowButton(desktop.tickingId, 'Frames'));
  await click($('#audio-start'));
  await page.evaluate(`document.getElementById('shield-form').requestSubmit()`);
  await click($('#escape-arm'));
  await page.until('every mode at work', `/frames per second/.test(document.getElementById('frames-status').textContent) &&
    document.getElementById('audio-status').textContent === 'System audio: running; microphone: running.' &&
    document.querySelectorAll('#shields li').length === 1 && document.getElementById('escape-state').textContent === 'armed'`);
  const player = playTone();
  await page.until('the meter rising', `Number(document.getElementById('level-system').textContent) > 0.2`);
  await save('inspector.png');
  await once(player, 'exit');
  await click($('#frames-stop'));
  await click($('#audio-stop'));
  await click($('#shield-release-all'));
  await click($('#escape-disarm'));
  await page.until('everything stopped', `document.querySelectorAll('#shields li').length === 0 &&
    document.getElementById('escape-state').textContent === 'disarmed' && document.getElementById('audio-status').textContent === 'Stopped.'`);
});

test('a request without the token, to another host name or from another site is refused', async () => {
  const port = new URL(inspector.url).port;
  const token = inspector.token;
  const wrongToken = `${token.slice(0, -1)}${token.endsWith('A') ? 'B' : 'A'}`;
  const cases = [
    ['/', {}, 403],
    [`/${wrongToken}/api/windows`, {}, 403],
    [`/${token.slice(1)}/`, {}, 403],
    [`/${token}/api/windows`, { Host: `attacker.example:${port}` }, 403],
    [`/${token}/api/windows`, { Origin: 'http://attacker.example' }, 403],
    [`/${token}/api/windows`, { 'Sec-Fetch-Site': 'cross-site' }, 403],
    [`/${token}/api/windows`, { Origin: `http://127.0.0.1:${port}` }, 200],
    [`/${token}`, {}, 308],
    [`/${token}/constructor`, {}, 404],
    [`/${token}/snapshots/glimpse-r999.png`, {}, 404],
    [`/${token}/frames?window=none`, {}, 400],
  ];
  for (const [route, headers, status] of cases) assert.equal(await request(route, headers), status, `${route} ${JSON.stringify(headers)}`);
  // In the browser, a page of another origin (localhost is not 127.0.0.1) cannot show the
  // snapshot even with the token; the page's own origin can.
  const loads = (origin) => page.evaluate(`new Promise((resolve) => Object.assign(new Image(), {
    onload: () => resolve(true), onerror: () => resolve(false),
    src: '${origin}/${token}/' + document.getElementById('snapshot-image').getAttribute('src') }))`);
  assert.equal(await loads(`http://127.0.0.1:${port}`), true);
  assert.equal(await loads(`http://localhost:${port}`), false);
  const stranger = await browser.newPage(800, 300);
  assert.equal(await stranger.open(`http://127.0.0.1:${port}/`), 403);
  assert.match(await stranger.evaluate('document.body.textContent'), /^Forbidden: the token is missing or wrong\.\n$/i);
});
