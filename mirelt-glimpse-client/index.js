'use strict';

// A client for mirelt-glimpse-helper: starts the helper in one mode, reads its NDJSON events,
// writes its commands, and turns requests and streams into promises and async iterators.

const { spawn } = require('node:child_process');
const { EventEmitter } = require('node:events');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const HELPER_ENV = 'MIRELT_GLIMPSE_HELPER';
const HELPER_NAME = 'mirelt-glimpse-helper';
const STOP_GRACE_MS = 5000;

/** A failure the helper reported (an `error` event), or one the client detected. */
class GlimpseError extends Error {
  constructor(code, message, event) {
    super(message);
    this.name = 'GlimpseError';
    this.code = code;
    this.event = event;
  }

  static fromEvent(event) {
    return new GlimpseError(event.code, event.message, event);
  }
}

/**
 * The helper binary: an explicit path, else $MIRELT_GLIMPSE_HELPER, else the one packaged for
 * this platform, else the one installed beside this package (<prefix>/bin of <prefix>/lib/node_modules).
 */
function resolveHelperPath(explicitPath) {
  if (explicitPath) return explicitPath;
  if (process.env[HELPER_ENV]) return process.env[HELPER_ENV];
  const candidates = [
    path.join(__dirname, 'prebuilds', `${process.platform}-${process.arch}`, HELPER_NAME),
    path.join(__dirname, '..', '..', '..', 'bin', HELPER_NAME),
  ];
  const found = candidates.find((candidate) => fs.existsSync(candidate));
  if (found) return found;
  throw new GlimpseError(
    'helper_not_found',
    `No ${HELPER_NAME} for ${process.platform}-${process.arch}: pass helperPath or set ${HELPER_ENV}.`,
  );
}

/** An async iterator fed by pushes; ends, or throws the failure it was ended with. */
class AsyncQueue {
  constructor() {
    this.items = [];
    this.waiters = [];
    this.done = false;
    this.failure = null;
  }

  push(item) {
    if (this.done) return;
    const waiter = this.waiters.shift();
    if (waiter) waiter.resolve({ value: item, done: false });
    else this.items.push(item);
  }

  end(failure = null) {
    if (this.done) return;
    this.done = true;
    this.failure = failure;
    for (const waiter of this.waiters.splice(0)) {
      if (failure) waiter.reject(failure);
      else waiter.resolve({ value: undefined, done: true });
    }
  }

  next() {
    if (this.items.length > 0) return Promise.resolve({ value: this.items.shift(), done: false });
    if (this.done) {
      if (this.failure) {
        const failure = this.failure;
        this.failure = null;
        return Promise.reject(failure);
      }
      return Promise.resolve({ value: undefined, done: true });
    }
    return new Promise((resolve, reject) => this.waiters.push({ resolve, reject }));
  }

  // Leaving a for-await loop ends the iteration; later items are dropped.
  return() {
    this.items = [];
    this.end();
    return Promise.resolve({ value: undefined, done: true });
  }

  [Symbol.asyncIterator]() {
    return this;
  }
}

/**
 * One running helper. Emits 'event' for every event and one named after each event's type;
 * 'exit' with its exit status.
 */
class HelperProcess extends EventEmitter {
  constructor(args, options = {}) {
    super();
    this.args = args;
    this.stderr = '';
    this.lastError = null;
    this.exitStatus = null;
    this.waiters = [];
    this.child = spawn(resolveHelperPath(options.helperPath), args, {
      env: options.env ? { ...process.env, ...options.env } : process.env,
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.child.stdin.on('error', () => {});
    this.child.stderr.setEncoding('utf8');
    this.child.stderr.on('data', (text) => {
      this.stderr += text;
    });
    let pending = '';
    this.child.stdout.setEncoding('utf8');
    this.child.stdout.on('data', (text) => {
      pending += text;
      let end;
      while ((end = pending.indexOf('\n')) >= 0) {
        const line = pending.slice(0, end);
        pending = pending.slice(end + 1);
        if (line.length > 0) this.parse(line);
      }
    });
    this.exited = new Promise((resolve) => {
      this.child.on('error', (error) => {
        this.finish({ code: null, signal: null, error });
        resolve(this.exitStatus);
      });
      // 'close' comes after the last stdout data, so every event is dispatched before the exit.
      this.child.on('close', (code, signal) => {
        this.finish({ code, signal });
        resolve(this.exitStatus);
      });
    });
  }

  get pid() {
    return this.child.pid;
  }

  parse(line) {
    let event;
    try {
      event = JSON.parse(line);
    } catch {
      this.emit('invalid-line', line);
      return;
    }
    this.dispatch(event);
  }

  dispatch(event) {
    if (event.type === 'error') this.lastError = event;
    const index = this.waiters.findIndex((waiter) => waiter.settle(event));
    if (index >= 0) this.waiters.splice(index, 1);
    this.emit('event', event);
    // An unclaimed error has no 'error' listener to throw at: it is reported as 'helper-error'.
    this.emit(event.type === 'error' ? 'helper-error' : event.type, event);
  }

  finish(status) {
    if (this.exitStatus) return;
    this.exitStatus = status;
    const failure = this.exitFailure();
    for (const waiter of this.waiters.splice(0)) waiter.reject(failure);
    this.emit('exit', status);
  }

  // Why the helper is gone: its last error, else how it ended.
  exitFailure() {
    if (this.lastError) return GlimpseError.fromEvent(this.lastError);
    const { code, signal, error } = this.exitStatus;
    const how = error ? error.message : signal ? `killed by ${signal}` : `exit status ${code}`;
    return new GlimpseError('helper_exited', `The helper ended (${how}).`);
  }

  /**
   * The first later event for which `match` returns 'resolve' (resolves with it) or 'reject'
   * (rejects with it as a GlimpseError). Rejects when the helper ends first.
   */
  waitFor(match, timeoutMs = 0) {
    if (this.exitStatus) return Promise.reject(this.exitFailure());
    return new Promise((resolve, reject) => {
      let timer = null;
      const waiter = {
        settle: (event) => {
          const verdict = match(event);
          if (!verdict) return false;
          clearTimeout(timer);
          if (verdict === 'reject') reject(GlimpseError.fromEvent(event));
          else resolve(event);
          return true;
        },
        reject: (failure) => {
          clearTimeout(timer);
          reject(failure);
        },
      };
      this.waiters.push(waiter);
      if (timeoutMs > 0) {
        timer = setTimeout(() => {
          this.waiters.splice(this.waiters.indexOf(waiter), 1);
          reject(new GlimpseError('timed_out', `No answer from the helper within ${timeoutMs} ms.`));
        }, timeoutMs);
      }
    });
  }

  /** Writes one command line. */
  send(command) {
    if (/[\r\n]/.test(command)) throw new TypeError('A command is one line.');
    this.child.stdin.write(`${command}\n`);
  }

  closeInput() {
    this.child.stdin.end();
  }

  /** Sends `signal` and waits for the exit, killing the helper if it does not end in time. */
  async stop(signal = 'SIGTERM') {
    if (!this.exitStatus) this.child.kill(signal);
    return this.settleExit();
  }

  async settleExit() {
    const timer = setTimeout(() => this.child.kill('SIGKILL'), STOP_GRACE_MS);
    try {
      return await this.exited;
    } finally {
      clearTimeout(timer);
    }
  }
}

const isType = (type) => (event) => (event.type === type ? 'resolve' : event.type === 'error' ? 'reject' : null);

function permissionArgs(permissions = []) {
  return permissions.flatMap((permission) => ['--permission', permission]);
}

// A one-shot mode: its one event, or its error.
async function runOneShot(args, type, options) {
  const helper = new HelperProcess(args, options);
  const event = await helper.waitFor(isType(type));
  await helper.exited;
  return event;
}

function checkPermissions(options = {}) {
  return runOneShot(['--check-permissions', ...permissionArgs(options.permissions)], 'permissions', options);
}

function requestPermissions(options) {
  const args = ['--request-permissions', '--app-path', options.appPath, ...permissionArgs(options.permissions)];
  return runOneShot(args, 'permissions', options);
}

function preparePermissionSetup(options) {
  const args = ['--prepare-permission-setup', '--app-path', options.appPath, ...permissionArgs(options.permissions)];
  return runOneShot(args, 'permissions', options);
}

async function listAudioInputs(options = {}) {
  return (await runOneShot(['--list-audio-inputs'], 'audio-inputs', options)).devices;
}

function releaseHeldInput(options = {}) {
  return runOneShot(['--release-held-input'], 'release-held-input', options);
}

/** Watch mode: window listings and snapshots on request (and on the Alt chord without externalTrigger). */
class WatchSession extends EventEmitter {
  constructor(helper) {
    super();
    this.helper = helper;
    this.nextRequest = 0;
    this.captures = Promise.resolve();
    helper.on('event', (event) => this.emit('event', event));
  }

  requestId() {
    this.nextRequest += 1;
    return `r${this.nextRequest}`;
  }

  /** The capturable windows, front to back. */
  async listWindows() {
    const requestId = this.requestId();
    const reply = this.helper.waitFor((event) =>
      event.requestId !== requestId ? null : event.type === 'windows' ? 'resolve' : event.type === 'error' ? 'reject' : null,
    );
    this.helper.send(`list-windows ${requestId}`);
    return (await reply).windows;
  }

  /** A PNG snapshot of the window: the `captured` event, or a GlimpseError with the capture's id. */
  captureWindow(windowId) {
    if (!Number.isInteger(windowId) || windowId < 0 || windowId > 0xffffffff) {
      throw new TypeError('windowId is an unsigned 32-bit integer.');
    }
    return this.serialised(() => {
      const id = this.requestId();
      const reply = this.captureReply(id);
      this.helper.send(`capture-window ${id} ${windowId}`);
      return reply;
    });
  }

  /** A snapshot of the frontmost application's best window. */
  trigger() {
    return this.serialised(async () => {
      // A snapshot already running (the Alt chord's) refuses this one without a `triggered`.
      const triggered = this.helper.waitFor((event) =>
        event.type === 'triggered' ? 'resolve' : event.code === 'capture_in_progress' ? 'reject' : null,
      );
      this.helper.send('trigger');
      return this.captureReply((await triggered).id);
    });
  }

  // One snapshot at a time: the helper refuses a second while the first runs.
  serialised(start) {
    const result = this.captures.then(start);
    this.captures = result.catch(() => {});
    return result;
  }

  captureReply(id) {
    return this.helper.waitFor((event) =>
      event.id !== id ? null : event.type === 'captured' ? 'resolve' : event.type === 'error' ? 'reject' : null,
    );
  }

  close() {
    return this.helper.stop();
  }
}

async function startWatch(options) {
  const args = ['--watch', '--output-dir', options.outputDir, '--excluded-bundle-id', options.excludedBundleId];
  if (options.externalTrigger) args.push('--external-trigger');
  const helper = new HelperProcess(args, options);
  // The chord's listener may be refused (no input access); commands still work then.
  const chordRefusals = ['input-monitoring-required', 'event_tap_unavailable'];
  await helper.waitFor((event) =>
    event.type === 'ready' || chordRefusals.includes(event.code) ? 'resolve' : event.type === 'error' ? 'reject' : null,
  );
  return new WatchSession(helper);
}

// Waits for `ready` and resolves with it, stopping the helper when it does not come.
async function ready(helper) {
  try {
    return await helper.waitFor(isType('ready'));
  } catch (error) {
    await helper.stop();
    throw error;
  }
}

/** Live JPEG frames of one window, as an async iterator of Buffers. */
class FrameStream {
  constructor(helper, server, directory, frames) {
    this.helper = helper;
    this.server = server;
    this.directory = directory;
    this.frames = frames;
    this.coveringWindowsShow = false;
    helper.on('exit', () => {
      this.frames.end(helper.lastError ? GlimpseError.fromEvent(helper.lastError) : null);
      this.cleanUp();
    });
  }

  [Symbol.asyncIterator]() {
    return this.frames;
  }

  cleanUp() {
    this.server.close();
    if (this.directory) fs.rmSync(this.directory, { recursive: true, force: true });
    this.directory = null;
  }

  /** Stops the capture (SIGTERM); resolves with the exit status. */
  async stop() {
    const status = await this.helper.stop();
    this.cleanUp();
    return status;
  }
}

function frameServer(socketPath, frames) {
  return net.createServer((socket) => {
    let pending = Buffer.alloc(0);
    socket.on('data', (chunk) => {
      pending = pending.length === 0 ? chunk : Buffer.concat([pending, chunk]);
      while (pending.length >= 4 && pending.length >= 4 + pending.readUInt32LE(0)) {
        const length = pending.readUInt32LE(0);
        frames.push(Buffer.from(pending.subarray(4, 4 + length)));
        pending = pending.subarray(4 + length);
      }
    });
    socket.on('error', () => {});
  });
}

async function streamFrames(options) {
  let directory = null;
  let socketPath = options.socketPath;
  if (!socketPath) {
    directory = fs.mkdtempSync(path.join(os.tmpdir(), 'mirelt-frames-'));
    socketPath = path.join(directory, 'frames.sock');
  }
  const frames = new AsyncQueue();
  const server = frameServer(socketPath, frames);
  const args = ['--computer-frames', '--window-id', String(options.windowId), '--out', socketPath];
  if (options.pid !== undefined) args.push('--pid', String(options.pid));
  let helper;
  try {
    await new Promise((resolve, reject) => server.once('error', reject).listen(socketPath, resolve));
    helper = new HelperProcess(args, options);
  } catch (error) {
    server.close();
    if (directory) fs.rmSync(directory, { recursive: true, force: true });
    throw error;
  }
  const stream = new FrameStream(helper, server, directory, frames);
  stream.coveringWindowsShow = (await ready(helper)).coveringWindowsShow === true;
  return stream;
}

/** Audio levels between 0 and 1, as an async iterator of numbers. */
class AudioLevelStream {
  constructor(helper) {
    this.helper = helper;
    this.levels = new AsyncQueue();
    helper.on('audio-level', (event) => this.levels.push(event.level));
    helper.on('exit', () => this.levels.end(helper.lastError ? GlimpseError.fromEvent(helper.lastError) : null));
  }

  [Symbol.asyncIterator]() {
    return this.levels;
  }

  /** Stops the sources (SIGTERM); resolves with the exit status. */
  stop() {
    return this.helper.stop();
  }
}

async function audioLevels(options) {
  const args = ['--audio-level', ...options.sources.flatMap((source) => ['--source', source])];
  if (options.inputDevice !== undefined) args.push('--input-device', options.inputDevice);
  const helper = new HelperProcess(args, options);
  const stream = new AudioLevelStream(helper);
  await ready(helper);
  return stream;
}

/** The Escape kill switch and physical-input detection; emits 'escape' and 'physical-input'. */
class EscapeMonitor extends EventEmitter {
  constructor(helper) {
    super();
    this.helper = helper;
    this.armed = false;
    for (const type of ['escape', 'physical-input', 'ready', 'escape-monitor-state']) {
      helper.on(type, (event) => this.emit(type, event));
    }
    helper.on('helper-error', (event) => this.emit('helper-error', event));
    helper.on('escape-monitor-state', (event) => {
      this.armed = event.armed;
    });
  }

  /** Arms the monitor; resolves with the `escape-monitor-state` event (or at once when already armed). */
  arm() {
    return this.setArmed(true);
  }

  disarm() {
    return this.setArmed(false);
  }

  async setArmed(armed) {
    if (this.armed === armed && !this.helper.exitStatus) return { type: 'escape-monitor-state', armed };
    const state = this.helper.waitFor((event) =>
      event.type === 'escape-monitor-state' && event.armed === armed ? 'resolve' : null,
    );
    this.helper.send(armed ? 'arm' : 'disarm');
    return state;
  }

  /** Closes standard input (which disarms the monitor), then ends the helper with SIGTERM. */
  close() {
    this.helper.closeInput();
    return this.helper.stop();
  }
}

async function startEscapeMonitor(options = {}) {
  const helper = new HelperProcess(['--escape-monitor'], options);
  await new Promise((resolve, reject) => {
    helper.child.once('spawn', resolve);
    helper.child.once('error', reject);
  });
  return new EscapeMonitor(helper);
}

const SHIELD_ID = /^[A-Za-z0-9_-]{1,64}$/;

/** Click-through shield panels over windows; emits 'shield' for every outcome. */
class Shield extends EventEmitter {
  constructor(helper) {
    super();
    this.helper = helper;
    helper.on('shield', (event) => this.emit('shield', event));
    helper.on('helper-error', (event) => this.emit('helper-error', event));
  }

  reply(id) {
    return this.helper.waitFor((event) =>
      event.id !== id ? null : event.type === 'shield' ? 'resolve' : event.type === 'error' ? 'reject' : null,
    );
  }

  /** Covers `frame` (top-left origin, points); resolves with the `shield` event: engaged or refused. */
  engage(id, frame, label) {
    if (!SHIELD_ID.test(id)) throw new TypeError('A shield id is 1 to 64 of A-Z a-z 0-9 _ -.');
    const { x, y, width, height } = frame;
    if (![x, y].every(Number.isFinite) || !(width > 0 && height > 0 && Number.isFinite(width) && Number.isFinite(height))) {
      throw new TypeError('A shield frame has finite x and y and a finite positive size.');
    }
    if (label !== undefined && /[\r\n]/.test(label)) throw new TypeError('A shield label is one line.');
    const reply = this.reply(id);
    this.helper.send(['engage', id, x, y, width, height, ...(label ? [label] : [])].join(' '));
    return reply;
  }

  /** Releases one shield; resolves with its `shield` event (reason "explicit" or "already-gone"). */
  release(id) {
    if (/\s/.test(id) || id.length === 0) throw new TypeError('A shield id is one word.');
    const reply = this.reply(id);
    this.helper.send(`release ${id}`);
    return reply;
  }

  releaseAll() {
    this.helper.send('release-all');
  }

  /** Releases every shield and ends the helper (status 0). */
  async quit() {
    if (!this.helper.exitStatus) this.helper.send('quit');
    return this.helper.settleExit();
  }

  close() {
    return this.quit();
  }
}

async function startShield(options = {}) {
  const helper = new HelperProcess(['--shield'], options);
  await ready(helper);
  return new Shield(helper);
}

/** The permission guide; `result` resolves with "granted" or "closed". */
class PermissionGuide {
  constructor(helper) {
    this.helper = helper;
    this.result = helper.waitFor(isType('permission-guide')).then((event) => event.state);
    this.result.catch(() => {});
  }

  /** Closes the guide as the host; resolves with its result. */
  async close() {
    if (!this.helper.exitStatus) this.helper.child.stdin.write('close\n');
    const state = await this.result;
    await this.helper.settleExit();
    return state;
  }
}

function permissionGuide(options) {
  const args = ['--permission-guide', '--pane', options.pane, '--app-path', options.appPath, '--app-name', options.appName];
  return new PermissionGuide(new HelperProcess(args, options));
}

// The window number of the entry that stands for the window the user picks in the sharing dialog.
const pickedWindowId = 0xffffffff;

module.exports = {
  pickedWindowId,
  GlimpseError,
  HelperProcess,
  resolveHelperPath,
  checkPermissions,
  requestPermissions,
  preparePermissionSetup,
  listAudioInputs,
  releaseHeldInput,
  startWatch,
  streamFrames,
  audioLevels,
  startEscapeMonitor,
  startShield,
  permissionGuide,
};
