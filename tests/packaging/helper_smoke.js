'use strict';

// A smoke test of one helper build, through the client, on a private desktop (Xvfb, openbox,
// PulseAudio): refused arguments, the one-shot modes, a headless watch, a frame, an audio level
// and a shield, every line checked against the protocol schema. scripts/pack runs it on a
// cross-built helper under qemu-user:
//
//   GLIMPSE_SMOKE_HELPER=HELPER [GLIMPSE_SMOKE_EMULATOR="qemu-aarch64 -L SYSROOT"] node helper_smoke.js

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, test } = require('node:test');

const client = require('../../mirelt-glimpse-client');
const { checkProtocol, startDesktop } = require('../../mirelt-glimpse-client/test/support/desktop');

checkProtocol(client);

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'glimpse-smoke-'));
after(() => fs.rmSync(work, { recursive: true, force: true }));

// The client starts one program: a script that runs the helper in its emulator, if any.
const helper = path.resolve(process.env.GLIMPSE_SMOKE_HELPER);
const emulator = process.env.GLIMPSE_SMOKE_EMULATOR;
const helperPath = emulator ? path.join(work, 'helper') : helper;
if (emulator) fs.writeFileSync(helperPath, `#!/bin/sh\nexec ${emulator} '${helper}' "$@"\n`, { mode: 0o755 });

let desktop;
let options;
before(async () => {
  desktop = await startDesktop();
  options = { helperPath, env: desktop.env };
});

test('a refused command line is an invalid_arguments error and exit status 64', () => {
  let status = 0;
  let stdout = '';
  try {
    execFileSync(helperPath, ['--watch', '--shield'], { encoding: 'utf8', env: { ...process.env, ...desktop.env } });
  } catch (error) {
    ({ status, stdout } = error);
  }
  assert.equal(status, 64);
  assert.equal(JSON.parse(stdout).code, 'invalid_arguments');
});

test('the one-shot modes report the desktop', async () => {
  assert.deepEqual(await client.checkPermissions(options),
    { type: 'permissions', inputMonitoring: 'granted', screenRecording: 'granted' });
  const inputs = await client.listAudioInputs(options);
  assert.ok(inputs.some((input) => input.id === 'Microphone' && input.default), JSON.stringify(inputs));
});

test('a headless watch lists the windows, snapshots one and refuses a malformed command', async () => {
  const watch = await client.startWatch({ ...options, outputDir: path.join(work, 'snapshots'), excludedBundleId: 'smoke.host',
    externalTrigger: true });
  try {
    const window = (await watch.listWindows()).find((entry) => entry.windowId === desktop.windowId);
    assert.equal(window?.windowTitle, desktop.windowTitle);
    const snapshot = await watch.captureWindow(window.windowId);
    const png = fs.readFileSync(snapshot.path);
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    // The PNG's size, from its header, is the window's.
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [window.bounds.width, window.bounds.height]);

    const refused = new Promise((resolve) => watch.helper.once('helper-error', resolve));
    watch.helper.send('snapshot-everything');
    assert.equal((await refused).code, 'invalid_request');
  } finally {
    await watch.close();
  }
});

test('a frame stream sends a JPEG of the window, and audio levels come', { timeout: 60000 }, async () => {
  const frames = await client.streamFrames({ ...options, windowId: desktop.windowId });
  for await (const jpeg of frames) {
    assert.deepEqual([jpeg[0], jpeg[1], jpeg.at(-2), jpeg.at(-1)], [0xff, 0xd8, 0xff, 0xd9]);
    break;
  }
  const levels = await client.audioLevels({ ...options, sources: ['microphone'] });
  // The desktop's microphone plays a full-scale sine, which the levels soon show.
  for await (const level of levels) {
    if (level > 0.1) break;
  }
});

test('a shield covers the window and releases it', async () => {
  const shield = await client.startShield(options);
  try {
    const frame = { x: 40, y: 40, width: 300, height: 200 };
    assert.equal((await shield.engage('s1', frame, 'Smoke test')).state, 'engaged');
    assert.equal((await shield.release('s1')).state, 'released');
  } finally {
    assert.equal((await shield.quit()).code, 0);
  }
});
