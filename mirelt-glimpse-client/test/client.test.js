'use strict';

// The client against the real helper ($MIRELT_GLIMPSE_HELPER) on a private desktop.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { before, describe, test } = require('node:test');

const client = require('..');
const { checkProtocol, startDesktop } = require('./support/desktop');

checkProtocol(client);

let desktop;
let options;
before(async () => {
  desktop = await startDesktop();
  options = { env: desktop.env };
});

const isJPEG = (frame) => frame[0] === 0xff && frame[1] === 0xd8 && frame.at(-2) === 0xff && frame.at(-1) === 0xd9;

// Modes that a build may not provide yet answer mode_unavailable, which the client reports as such.
async function unlessUnavailable(run) {
  try {
    return await run();
  } catch (error) {
    assert.ok(error instanceof client.GlimpseError, error);
    assert.equal(error.code, 'mode_unavailable', error.message);
    return undefined;
  }
}

describe('helper resolution', () => {
  test('an explicit path wins over the environment, which wins over the packaged helper', (t) => {
    const saved = process.env.MIRELT_GLIMPSE_HELPER;
    t.after(() => {
      process.env.MIRELT_GLIMPSE_HELPER = saved;
    });
    process.env.MIRELT_GLIMPSE_HELPER = '/from/environment';
    assert.equal(client.resolveHelperPath('/explicit'), '/explicit');
    assert.equal(client.resolveHelperPath(), '/from/environment');
    delete process.env.MIRELT_GLIMPSE_HELPER;
    // The build publishes its helper into the package folder.
    const packaged = path.join(__dirname, '..', 'prebuilds', `${process.platform}-${process.arch}`, 'mirelt-glimpse-helper');
    assert.equal(client.resolveHelperPath(), packaged);

    const bare = fs.mkdtempSync(path.join(os.tmpdir(), 'client-bare-'));
    t.after(() => fs.rmSync(bare, { recursive: true, force: true }));
    fs.copyFileSync(path.join(__dirname, '..', 'index.js'), path.join(bare, 'index.js'));
    assert.throws(() => require(bare).resolveHelperPath(), { code: 'helper_not_found' });
  });
});

describe('one-shot modes', () => {
  test('permissions are reported per examined permission', async () => {
    const event = await client.checkPermissions({ ...options, permissions: ['screenRecording', 'accessibility'] });
    assert.deepEqual(event, { type: 'permissions', screenRecording: 'granted', accessibility: 'granted' });
  });

  test('refused arguments reject with their code and message', async () => {
    await assert.rejects(client.requestPermissions({ ...options, appPath: 'relative/App.app' }), {
      name: 'GlimpseError',
      code: 'permission_setup_bundle_unavailable',
      message: 'The app path must be an absolute path to an application bundle ending in .app; reopen the app from its bundle before granting access.',
    });
  });

  test('audio inputs list the sound server sources', async () => {
    const devices = await client.listAudioInputs(options);
    assert.deepEqual(devices.map(({ id, default: isDefault }) => [id, isDefault]), [['Microphone', true]]);
  });

  test('held-input release reports the four releases', async () => {
    const event = await unlessUnavailable(() => client.releaseHeldInput(options));
    if (event) assert.deepEqual(event.details, ['left_mouse_up', 'right_mouse_up', 'other_mouse_up', 'modifier_flags']);
  });
});

describe('watch', () => {
  test('lists windows, snapshots by request and by trigger; failures carry the capture id', async () => {
    const outputDir = fs.mkdtempSync(path.join(os.tmpdir(), 'client-watch-'));
    const watch = await client.startWatch({ ...options, outputDir, excludedBundleId: 'host.example', externalTrigger: true });
    try {
      const windows = await watch.listWindows();
      const terminal = windows.find((window) => window.windowId === desktop.windowId);
      assert.equal(terminal.windowTitle, desktop.windowTitle);
      assert.ok(Number.isInteger(terminal.pid) && terminal.pid > 0, JSON.stringify(terminal));
      assert.ok(terminal.bounds.width > 0 && terminal.bounds.height > 0, JSON.stringify(terminal));

      const [captured, missing] = await Promise.allSettled([
        watch.captureWindow(desktop.windowId),
        watch.captureWindow(4294967295),
      ]);
      assert.equal(captured.status, 'fulfilled', captured.reason);
      assert.equal(captured.value.sourceWindowTitle, desktop.windowTitle);
      assert.deepEqual([captured.value.pid, captured.value.bounds], [terminal.pid, terminal.bounds]);
      assert.equal(fs.readFileSync(captured.value.path).subarray(1, 4).toString(), 'PNG');
      assert.equal(missing.status, 'rejected');
      assert.equal(missing.reason.code, 'window_unavailable');
      assert.equal(missing.reason.event.id, 'r3');

      // The frontmost application is the terminal, which openbox focused when it mapped.
      const triggered = await watch.trigger();
      assert.equal(triggered.sourceWindowTitle, desktop.windowTitle);
    } finally {
      await watch.close();
      fs.rmSync(outputDir, { recursive: true, force: true });
    }
  });

  test('without a display the listing rejects with window_list_unavailable, never resolves empty', async () => {
    const outputDir = fs.mkdtempSync(path.join(os.tmpdir(), 'client-watch-'));
    const env = { ...desktop.env, DISPLAY: ':65000', WAYLAND_DISPLAY: '' };
    const watch = await client.startWatch({ ...options, env, outputDir, excludedBundleId: 'host.example', externalTrigger: true });
    try {
      await assert.rejects(watch.listWindows(), {
        code: 'window_list_unavailable',
        message: 'No display can be reached to list its windows.',
      });
    } finally {
      await watch.close();
      fs.rmSync(outputDir, { recursive: true, force: true });
    }
  });
});

describe('computer frames', () => {
  test('yields JPEG frames and ends with status 0 on stop', async () => {
    const stream = await client.streamFrames({ ...options, windowId: desktop.windowId });
    assert.equal(stream.coveringWindowsShow, false, 'X11 captures the window alone');
    // An unchanged window sends its first frame only.
    const { value: frame } = await stream[Symbol.asyncIterator]().next();
    assert.ok(isJPEG(frame));
    assert.deepEqual(await stream.stop(), { code: 0, signal: null });
  });

  test('a stream of a missing window ends its iteration with the helper code', async () => {
    const stream = await client.streamFrames({ ...options, windowId: 4294967295 });
    await assert.rejects(stream[Symbol.asyncIterator]().next(), { code: 'target_unavailable' });
    assert.equal((await stream.helper.exited).code, 1);
  });
});

describe('audio levels', () => {
  test('the microphone tone reads as a level, and stop ends with status 0', async () => {
    const levels = await client.audioLevels({ ...options, sources: ['microphone'] });
    let loud = 0;
    for await (const level of levels) {
      assert.ok(level >= 0 && level <= 1);
      if (level > 0.5 && ++loud === 3) break;
    }
    assert.deepEqual(await levels.stop(), { code: 0, signal: null });
  });
});

describe('shield', () => {
  test('engages, releases, refuses bad ids and quits', async () => {
    const shield = await unlessUnavailable(() => client.startShield(options));
    if (!shield) return;
    const frame = { x: 40, y: 40, width: 300, height: 200 };
    assert.equal((await shield.engage('s1', frame, 'Working here')).state, 'engaged');
    assert.deepEqual(await shield.release('s1').then(({ state, reason }) => [state, reason]), ['released', 'explicit']);
    assert.deepEqual(await shield.release('s1').then(({ reason }) => reason), 'already-gone');
    await assert.rejects(shield.engage('not printable!', frame), {
      code: 'invalid_request',
      message: 'engage requires a printable shield id.',
    });
    assert.deepEqual(await shield.quit(), { code: 0, signal: null });
  });

  test('commands the helper would refuse are refused before sending, with the helper\'s message', async () => {
    const shield = await unlessUnavailable(() => client.startShield(options));
    if (!shield) return;
    const frame = { x: 40, y: 40, width: 300, height: 200 };
    // The longest line the helper reads is 1 MiB: this label fills it exactly.
    const fitting = 'a'.repeat(1024 * 1024 - 'engage s2 40 40 300 200 '.length);
    assert.equal((await shield.engage('s2', frame, fitting)).state, 'engaged');
    const refused = [
      [`engage s3 40 40 300 200 ${fitting}a`, () => shield.engage('s3', frame, `${fitting}a`)],
      ['engage s3 40 40 300 200 first line\nsecond line', () => shield.engage('s3', frame, 'first line\nsecond line')],
      ['release two words', () => shield.release('two words')],
      ['engage s3 0 0 -1 10', () => shield.engage('s3', { x: 0, y: 0, width: -1, height: 10 })],
    ];
    for (const [line, call] of refused) {
      let error;
      await call().catch((caught) => {
        error = caught;
      });
      assert.equal(error?.code, 'invalid_request', line.slice(0, 40));
      // The helper answers the same line with the same message.
      const answer = shield.helper.waitFor((event) => (event.type === 'error' ? 'resolve' : null));
      shield.helper.child.stdin.write(`${line}\n`);
      assert.equal((await answer).message, error.message, line.slice(0, 40));
    }
    await assert.rejects(shield.engage('s3', frame, 'nul\0inside'), { code: 'invalid_request', message: 'Unknown shield helper request.' });
    assert.equal((await shield.release('s2')).reason, 'explicit');
    assert.deepEqual(await shield.quit(), { code: 0, signal: null });
  });
});

describe('escape monitor', () => {
  test('arms and disarms with state events', async () => {
    const monitor = await client.startEscapeMonitor(options);
    const armed = await unlessUnavailable(() => monitor.arm());
    if (armed) {
      assert.equal(armed.armed, true);
      assert.equal((await monitor.disarm()).armed, false);
    }
    await monitor.close();
  });
});

describe('permission guide', () => {
  test('ends with "granted" at once for a permission the X server grants', async (t) => {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'client-guide-'));
    t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
    const appPath = path.join(folder, 'Guide Test.app');
    fs.mkdirSync(path.join(appPath, 'Contents'), { recursive: true });
    fs.writeFileSync(path.join(appPath, 'Contents', 'Info.plist'),
      '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict><key>CFBundleIdentifier</key>' +
      '<string>app.example.guide-test</string></dict></plist>\n');
    // The registry of the bundle is kept in the test's folder.
    const env = { ...desktop.env, XDG_DATA_HOME: path.join(folder, 'data') };
    const guide = await client.permissionGuide({ env, pane: 'screen-recording', appPath, appName: 'Guide Test' });
    const state = await unlessUnavailable(() => guide.result);
    if (state !== undefined) assert.equal(state, 'granted');
    assert.equal((await guide.helper.exited).code, state === undefined ? 64 : 0);
  });
});
