'use strict';

// The client against helpers that misbehave (support/fake-helper.js): stale and oversized frames,
// a loop left early, crashes, lines that are not events, silence, start-up failures.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { describe, test } = require('node:test');

const client = require('..');

const fakeHelper = path.join(__dirname, 'support', 'fake-helper.js');
const fake = (behaviour) => ({ helperPath: fakeHelper, env: { FAKE_HELPER: behaviour } });
const watchOptions = (behaviour) => ({ ...fake(behaviour), outputDir: os.tmpdir(), excludedBundleId: 'host', externalTrigger: true });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(what, check) {
  for (let tries = 0; tries < 500; tries += 1) {
    if (check()) return;
    await sleep(10);
  }
  assert.fail(`${what} did not happen`);
}

const isRunning = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

describe('streams', () => {
  test('a reader that falls behind gets the newest frame or level, and the dropped ones are counted', async () => {
    const streams = [
      [() => client.streamFrames({ ...fake('frames-burst'), windowId: 1 }), (frame) => frame.toString(), 'frame 10'],
      [() => client.audioLevels({ ...fake('levels'), sources: ['system'] }), (level) => level, 1],
    ];
    for (const [start, read, newest] of streams) {
      const stream = await start();
      await until('ten items', () => stream.dropped === 9);
      const iterator = stream[Symbol.asyncIterator]();
      assert.equal(read((await iterator.next()).value), newest);
      assert.deepEqual(await stream.stop(), { code: null, signal: 'SIGTERM' });
      assert.deepEqual(await iterator.next(), { value: undefined, done: true });
    }
  });

  test('a frame record longer than a frame can be is a protocol error that stops the stream', async () => {
    const stream = await client.streamFrames({ ...fake('frames-huge'), windowId: 1 });
    const reported = [];
    stream.on('protocol-error', (error) => reported.push(error.code));
    await assert.rejects(stream[Symbol.asyncIterator]().next(), {
      name: 'GlimpseError',
      code: 'protocol_error',
      message: 'A frame record announces 4294967295 bytes, more than the 8388608 a frame can have.',
    });
    assert.deepEqual(reported, ['protocol_error']);
    await stream.helper.exited;
  });

  test('leaving the loop stops the helper before the loop ends', async () => {
    const stream = await client.streamFrames({ ...fake('frames'), windowId: 1 });
    for await (const frame of stream) {
      assert.match(frame.toString(), /^frame \d+$/);
      break;
    }
    assert.ok(stream.helper.exitStatus, 'the helper has ended');
    assert.equal(isRunning(stream.helper.pid), false);
    assert.deepEqual(await stream.stop(), { code: null, signal: 'SIGTERM' });
  });

  test('a helper killed by a signal ends the iteration with helper_crashed, after its last frame and any error', async () => {
    const stream = await client.streamFrames({ ...fake('frames-crash'), windowId: 1 });
    await until('the crash', () => stream.helper.exitStatus);
    const iterator = stream[Symbol.asyncIterator]();
    assert.equal((await iterator.next()).value.toString(), 'last');
    await assert.rejects(iterator.next(), { code: 'helper_crashed', signal: 'SIGSEGV', message: 'The helper crashed (killed by SIGSEGV).' });
  });
});

describe('requests', () => {
  test('a request pending when the helper crashes gets helper_exited, not an earlier error', async () => {
    const watch = await client.startWatch(watchOptions('crash'));
    await assert.rejects(watch.captureWindow(5), { code: 'capture_failed' });
    await assert.rejects(watch.listWindows(), {
      code: 'helper_exited',
      signal: 'SIGSEGV',
      message: 'The helper ended (killed by SIGSEGV) before answering.',
    });
    await assert.rejects(watch.listWindows(), { code: 'helper_exited' });
  });

  test('lines that are not known events are protocol errors that change nothing', async () => {
    const watch = await client.startWatch(watchOptions('bad-lines'));
    const reported = [];
    watch.on('protocol-error', (error) => reported.push(error.message));
    watch.on('exit', () => assert.fail('no exit'));
    assert.deepEqual((await watch.listWindows()).map((window) => window.windowTitle), ['notes']);
    assert.deepEqual(reported, [
      'A line of the helper is not a JSON object.',
      'A line of the helper is not a JSON object.',
      'A line of the helper is not a JSON object.',
      'A line of the helper is not a JSON object.',
      'A line of the helper is not JSON.',
      'A line of the helper has an unknown type "exit".',
      'A line of the helper has no string requestId.',
      'A line of the helper has no string message.',
    ]);
    assert.equal(watch.helper.exitStatus, null);
    assert.equal((await watch.listWindows()).length, 1);
    watch.removeAllListeners('exit');
    await watch.close();
  });

  test('a line over the limit is skipped once; a long line in small pieces arrives whole', async () => {
    const watch = await client.startWatch(watchOptions('long-lines'));
    const reported = [];
    watch.on('protocol-error', (error) => reported.push(error.message));
    const [window] = await watch.listWindows();
    assert.equal(window.windowTitle, 'é'.repeat(4 << 20));
    assert.deepEqual(reported, ['A line of the helper is longer than 16777216 bytes; it is skipped.']);
    await watch.close();
  });

  test('requests time out and can be aborted; one aborted while it waits for its turn is not sent', async () => {
    const watch = await client.startWatch(watchOptions('silent'));
    await assert.rejects(watch.listWindows({ timeoutMs: 50 }), {
      code: 'timed_out',
      message: 'No answer from the helper within 50 ms.',
    });
    const controller = new AbortController();
    const first = watch.captureWindow(1, { signal: controller.signal });
    const queued = watch.captureWindow(2, { signal: controller.signal });
    controller.abort();
    await assert.rejects(first, { name: 'AbortError' });
    await assert.rejects(queued, { name: 'AbortError' });
    await assert.rejects(watch.trigger({ signal: AbortSignal.abort() }), { name: 'AbortError' });
    await watch.close();
  });

  test('every default time limit is set', () => {
    assert.deepEqual(Object.keys(client.defaultTimeouts).sort(),
      ['capture', 'command', 'listWindows', 'oneShot', 'start', 'startFrames']);
    assert.ok(Object.values(client.defaultTimeouts).every((ms) => ms > 0));
  });
});

describe('start-up', () => {
  test('a helper that cannot be started is helper_not_found', async (t) => {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'client-start-'));
    t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
    const notExecutable = path.join(folder, 'helper');
    fs.writeFileSync(notExecutable, '#!/bin/sh\n', { mode: 0o644 });
    for (const helperPath of [path.join(folder, 'missing'), notExecutable]) {
      await assert.rejects(client.checkPermissions({ helperPath }), (error) => {
        assert.equal(error.code, 'helper_not_found');
        assert.ok(error.message.startsWith(`The helper ${helperPath} could not be started: spawn `), error.message);
        return true;
      });
    }
  });

  test('a helper that ends before its first event names the first line of its standard error', async () => {
    await assert.rejects(client.startShield(fake('loader-failure')), {
      code: 'helper_exited',
      exitCode: 127,
      message: `The helper ended (exit status 127: ${fakeHelper}: error while loading shared libraries: ` +
        'libmissing.so.3: cannot open shared object file: No such file or directory) before answering.',
    });
  });

  test('a helper that never gets ready times out and is stopped', async (t) => {
    const pidFile = path.join(os.tmpdir(), `client-fake-${process.pid}.pid`);
    t.after(() => fs.rmSync(pidFile, { force: true }));
    const options = fake('never-ready');
    options.env.FAKE_PID_FILE = pidFile;
    // Long enough for the fake helper to start and say who it is, even on a loaded machine.
    await assert.rejects(client.startShield({ ...options, timeoutMs: 3000 }), { code: 'timed_out' });
    assert.equal(isRunning(Number(fs.readFileSync(pidFile, 'utf8'))), false);
  });

  test('every asynchronous call rejects instead of throwing', async () => {
    const watch = await client.startWatch(watchOptions('silent'));
    const calls = [
      () => watch.captureWindow(-1),
      () => watch.captureWindow('7'),
      () => client.permissionGuide({ helperPath: '/nonexistent', pane: 'screen-recording', appPath: '/A.app', appName: 'A' }),
      () => client.streamFrames({ helperPath: '/nonexistent', windowId: 1 }),
    ];
    for (const call of calls) {
      const result = call();
      assert.ok(result instanceof Promise);
      await assert.rejects(result, { name: 'GlimpseError' });
    }
    await watch.close();
  });
});
