'use strict';

// The README's examples run as written, and the README shows them as they are in examples/.

const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { before, test } = require('node:test');
const { promisify } = require('node:util');

const { startDesktop } = require('../../mirelt-glimpse-client/test/support/desktop');

const examples = path.join(__dirname, '..');
const readme = fs.readFileSync(path.join(examples, '..', 'README.md'), 'utf8');
let desktop;
before(async () => {
  desktop = await startDesktop();
});

const runExample = (name, args = []) =>
  promisify(execFile)(process.execPath, [path.join(examples, name), ...args], {
    env: { ...process.env, ...desktop.env },
    timeout: 60000,
  });

test('every example that the README shows is the file in examples/, whole', () => {
  const shown = [...readme.matchAll(/```js\n\/\/ examples\/([\w-]+\.js)\n([\s\S]*?)```/g)];
  assert.deepEqual(shown.map(([, name]) => name).sort(), ['frames-socket.js', 'quickstart.js']);
  for (const [, name, body] of shown) assert.equal(body, fs.readFileSync(path.join(examples, name), 'utf8'), name);
});

test('quickstart lists, snapshots, streams and reads levels', async () => {
  const { stdout } = await runExample('quickstart.js');
  assert.match(stdout, /windows:.*Client test terminal/);
  assert.match(stdout, /^snapshot \/.*glimpse-r2\.png: \d+ bytes$/m);
  assert.match(stdout, /^frame: \d+ bytes of JPEG$/m);
  assert.match(stdout, /^audio level: [\d.]+$/m);
  assert.match(stdout, /^screen locked: (true|false|null)$/m);
});

test('frames-socket reads one frame over the raw socket and the helper ends with status 0', async () => {
  const { stdout } = await runExample('frames-socket.js', [String(desktop.windowId)]);
  assert.match(stdout, /^\{"type":"ready"\}\nframe 1: \d+ bytes\n[^]*helper exited with status 0\n$/);
});

test('host.js snapshots a window in watch mode', async (t) => {
  const outputDir = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'host-example-'));
  t.after(() => fs.rmSync(outputDir, { recursive: true, force: true }));
  const helper = process.env.MIRELT_GLIMPSE_HELPER;
  const { stdout } = await runExample('host.js', ['--helper', helper, '--window', desktop.windowTitle, '--output-dir', outputDir]);
  assert.match(stdout, /^snapshot written: \/.*\.png \(\d+ bytes\)$/m);
});
