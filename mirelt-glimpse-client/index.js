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
// The helper drops a command line longer than this many bytes and answers it as a malformed one.
const COMMAND_LINE_LIMIT = 1024 * 1024;
// Longer event lines are not taken as the helper's: its longest, a listing of 50 windows each
// with an icon at the helper's limit of 128,000 bytes of PNG, is about 8.5 MiB.
const EVENT_LINE_LIMIT = 16 * 1024 * 1024;
// Longer frame records are not the helper's: a frame is at most 960 pixels on its longer side,
// and even noise at quality 70 stays under 2 MiB.
const FRAME_RECORD_LIMIT = 8 * 1024 * 1024;
// What the helper's standard error keeps of its first lines, for failure messages.
const STDERR_KEPT = 64 * 1024;

/** Default time limits of the calls, in milliseconds; a call's `timeoutMs` overrides its own. */
const defaultTimeouts = Object.freeze({
  oneShot: 15000,
  start: 15000,
  // A stream of a window on the screen-cast portal starts after the user's choice in its dialog.
  startFrames: 90000,
  listWindows: 15000,
  // Likewise a snapshot on the screen-cast portal.
  capture: 90000,
  command: 5000,
});

/** A failure the helper reported (an `error` event), or one the client detected. */
class GlimpseError extends Error {
  constructor(code, message, details = {}) {
    super(message);
    this.name = 'GlimpseError';
    this.code = code;
    this.event = details.event;
    if (details.signal !== undefined) this.signal = details.signal;
    if (details.exitCode !== undefined) this.exitCode = details.exitCode;
    if (details.line !== undefined) this.line = details.line;
  }

  static fromEvent(event) {
    return new GlimpseError(event.code, event.message, { event });
  }
}

// The desktop packagers (Electron's asar among them) keep executables and native modules in a
// folder beside the archive: <archive>.asar.unpacked stands for <archive>.asar.
function unpackedPath(file) {
  return file.replace(/\.asar([\\/])/, '.asar.unpacked$1');
}

/**
 * The helper binary: an explicit path, else $MIRELT_GLIMPSE_HELPER, else the one packaged for
 * this platform, else the one installed beside this package (<prefix>/bin of <prefix>/lib/node_modules).
 */
function resolveHelperPath(explicitPath) {
  if (explicitPath) return explicitPath;
  if (process.env[HELPER_ENV]) return process.env[HELPER_ENV];
  const candidates = [
    unpackedPath(path.join(__dirname, 'prebuilds', `${process.platform}-${process.arch}`, HELPER_NAME)),
    path.join(__dirname, '..', '..', '..', 'bin', HELPER_NAME),
  ];
  const found = candidates.find((candidate) => fs.existsSync(candidate));
  if (found) return found;
  throw new GlimpseError(
    'helper_not_found',
    `No ${HELPER_NAME} for ${process.platform}-${process.arch}: pass helperPath or set ${HELPER_ENV}.`,
  );
}

// The keys each event type must have, with their JSON types, for the client to use it.
const eventShapes = {
  error: { code: 'string', message: 'string' },
  ready: {},
  permissions: {},
  'permission-guide': { state: 'string' },
  triggered: { id: 'string' },
  captured: { id: 'string', path: 'string', name: 'string' },
  windows: { requestId: 'string', windows: 'array' },
  'physical-input': { kind: 'string' },
  'escape-monitor-state': { armed: 'boolean' },
  escape: {},
  'release-held-input': { released: 'boolean' },
  shield: { id: 'string', state: 'string' },
  'audio-level': { level: 'number' },
  'audio-inputs': { devices: 'array' },
};

const jsonType = (value) => (Array.isArray(value) ? 'array' : value === null ? 'null' : typeof value);

// Why `value` is not an event the client knows, or null when it is one.
function eventFault(value) {
  if (jsonType(value) !== 'object') return 'is not a JSON object';
  const shape = Object.hasOwn(eventShapes, value.type) ? eventShapes[value.type] : null;
  if (!shape) return `has an unknown type ${JSON.stringify(value.type)}`;
  const wrong = Object.entries(shape).find(([key, type]) => jsonType(value[key]) !== type);
  return wrong ? `has no ${wrong[1]} ${wrong[0]}` : null;
}

/**
 * Cuts a byte stream into lines at line feeds, looking at each byte once. A line longer than
 * `limit` is skipped up to its line feed and reported once, when it crosses the limit.
 */
class LineSplitter {
  constructor(limit, onLine, onOverlong) {
    this.limit = limit;
    this.onLine = onLine;
    this.onOverlong = onOverlong;
    this.parts = [];
    this.size = 0;
    this.skipping = false;
  }

  push(chunk) {
    let start = 0;
    for (let end = chunk.indexOf(0x0a); end >= 0; end = chunk.indexOf(0x0a, start)) {
      const tail = chunk.subarray(start, end);
      start = end + 1;
      if (this.keep(tail)) this.onLine(Buffer.concat(this.parts, this.size).toString('utf8'));
      this.parts = [];
      this.size = 0;
      this.skipping = false;
    }
    this.keep(chunk.subarray(start));
  }

  // Adds bytes to the current line; false once the line is too long.
  keep(bytes) {
    if (this.skipping) return false;
    if (this.size + bytes.length > this.limit) {
      this.parts = [];
      this.size = 0;
      this.skipping = true;
      this.onOverlong();
      return false;
    }
    if (bytes.length > 0) this.parts.push(bytes);
    this.size += bytes.length;
    return true;
  }

  /** Bytes of an unfinished line. */
  get pending() {
    return this.size;
  }
}

const firstLine = (text) => text.split('\n', 1)[0].trim();

/**
 * One running helper. Emits 'event' for every event, one named after each event's type (an
 * `error` as 'helper-error'), 'protocol-error' for every line that is not an event it knows,
 * and 'exit' with its exit status.
 */
class HelperProcess extends EventEmitter {
  constructor(args, options = {}) {
    super();
    this.args = args;
    this.helperPath = resolveHelperPath(options.helperPath);
    this.stderr = '';
    this.exitStatus = null;
    this.eventCount = 0;
    this.lastError = null;
    this.signalsSent = new Set();
    this.waiters = new Set();
    this.startFailure = null;
    this.child = spawn(this.helperPath, args, {
      env: options.env ? { ...process.env, ...options.env } : process.env,
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.child.stdin.on('error', () => {});
    this.child.stderr.setEncoding('utf8');
    this.child.stderr.on('data', (text) => {
      if (this.stderr.length < STDERR_KEPT) this.stderr += text.slice(0, STDERR_KEPT - this.stderr.length);
    });
    const lines = new LineSplitter(EVENT_LINE_LIMIT, (line) => this.parse(line), () =>
      this.protocolError(`A line of the helper is longer than ${EVENT_LINE_LIMIT} bytes; it is skipped.`));
    this.child.stdout.on('data', (chunk) => lines.push(chunk));
    this.exited = new Promise((resolve) => {
      this.child.on('error', (error) => {
        // A helper that could not be started, or one that could not be signalled.
        if (this.child.pid !== undefined) return;
        const missing = ['ENOENT', 'EACCES', 'ENOTDIR', 'ELOOP'].includes(error.code);
        this.startFailure = new GlimpseError(missing ? 'helper_not_found' : 'helper_exited',
          `The helper ${this.helperPath} could not be started: ${error.message}.`);
        this.finish({ code: null, signal: null, error });
        resolve(this.exitStatus);
      });
      // 'close' comes after the last stdout data, so every event is dispatched before the exit.
      this.child.on('close', (code, signal) => {
        if (lines.pending > 0) this.protocolError('The helper ended in the middle of a line.');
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
      this.protocolError('A line of the helper is not JSON.', line);
      return;
    }
    const fault = eventFault(event);
    if (fault) {
      this.protocolError(`A line of the helper ${fault}.`, line);
      return;
    }
    this.dispatch(event);
  }

  protocolError(message, line) {
    this.emit('protocol-error', new GlimpseError('protocol_error', message, { line }));
  }

  dispatch(event) {
    this.eventCount += 1;
    if (event.type === 'error') this.lastError = event;
    for (const waiter of this.waiters) {
      if (waiter.settle(event)) break;
    }
    this.emit('event', event);
    // An unclaimed error has no 'error' listener to throw at: it is reported as 'helper-error'.
    this.emit(event.type === 'error' ? 'helper-error' : event.type, event);
  }

  finish(status) {
    if (this.exitStatus) return;
    this.exitStatus = status;
    const ended = this.pendingFailure();
    for (const waiter of [...this.waiters]) waiter.fail(ended);
    this.emit('exit', status);
  }

  // How the helper ended, for messages: its signal or status, and the first line it wrote on
  // standard error when it ended before writing any event (a loader naming a missing library).
  describeExit() {
    const { code, signal } = this.exitStatus;
    const how = signal ? `killed by ${signal}` : `exit status ${code}`;
    const said = this.eventCount === 0 && firstLine(this.stderr);
    return said ? `${how}: ${said}` : how;
  }

  // What a request still waiting for its answer gets when the helper is gone.
  pendingFailure() {
    if (this.startFailure) return this.startFailure;
    const { code, signal } = this.exitStatus;
    return new GlimpseError('helper_exited', `The helper ended (${this.describeExit()}) before answering.`,
      { signal, exitCode: code });
  }

  /**
   * Whether the helper ended as it should not have: killed by a signal that the client did not
   * send, or a failure status without any `error` event to explain it. Null for a clean end.
   */
  crash() {
    if (this.startFailure) return this.startFailure;
    const { code, signal } = this.exitStatus;
    const unexpected = signal ? !this.signalsSent.has(signal) : code !== 0 && !this.lastError;
    if (!unexpected) return null;
    return new GlimpseError('helper_crashed', `The helper crashed (${this.describeExit()}).`, { signal, exitCode: code });
  }

  /** Why a stream of this helper ended: the `error` it failed with, else a crash, else null. */
  streamFailure() {
    const { code, signal } = this.exitStatus;
    if (!signal && code !== 0 && this.lastError) return GlimpseError.fromEvent(this.lastError);
    return this.crash();
  }

  /**
   * The first later event for which `match` returns 'resolve' (resolves with it) or 'reject'
   * (rejects with it as a GlimpseError). Rejects with `timed_out` after `timeoutMs` (0: no
   * limit), with the signal's reason when `signal` aborts, and with `helper_exited` when the
   * helper ends first.
   */
  waitFor(match, { timeoutMs = 0, signal } = {}) {
    if (this.exitStatus) return Promise.reject(this.pendingFailure());
    if (signal?.aborted) return Promise.reject(signal.reason);
    return new Promise((resolve, reject) => {
      let timer = null;
      const onAbort = () => waiter.fail(signal.reason);
      const done = () => {
        clearTimeout(timer);
        signal?.removeEventListener('abort', onAbort);
        this.waiters.delete(waiter);
      };
      const waiter = {
        settle: (event) => {
          const verdict = match(event);
          if (!verdict) return false;
          done();
          if (verdict === 'reject') reject(GlimpseError.fromEvent(event));
          else resolve(event);
          return true;
        },
        fail: (failure) => {
          done();
          reject(failure);
        },
      };
      this.waiters.add(waiter);
      signal?.addEventListener('abort', onAbort, { once: true });
      if (timeoutMs > 0) {
        timer = setTimeout(() =>
          waiter.fail(new GlimpseError('timed_out', `No answer from the helper within ${timeoutMs} ms.`)), timeoutMs);
      }
    });
  }

  /** Resolves once the helper runs; rejects when it could not be started. */
  started() {
    if (this.exitStatus) return Promise.reject(this.pendingFailure());
    return new Promise((resolve, reject) => {
      this.child.once('spawn', resolve);
      this.once('exit', () => reject(this.pendingFailure()));
    });
  }

  /** Writes one command line. Throws a TypeError for text that is not one line. */
  send(command) {
    if (/[\n\r\0]/.test(command)) throw new TypeError('A command is one line without NUL.');
    if (!this.exitStatus) this.child.stdin.write(`${command}\n`);
  }

  closeInput() {
    this.child.stdin.end();
  }

  /** Sends `signal` and waits for the exit, killing the helper if it does not end in time. */
  async stop(signal = 'SIGTERM') {
    this.kill(signal);
    return this.settleExit();
  }

  kill(signal) {
    if (this.exitStatus || this.child.pid === undefined) return;
    this.signalsSent.add(signal);
    this.child.kill(signal);
  }

  async settleExit() {
    const timer = setTimeout(() => this.kill('SIGKILL'), STOP_GRACE_MS);
    try {
      return await this.exited;
    } finally {
      clearTimeout(timer);
    }
  }
}

const isType = (type) => (event) => (event.type === type ? 'resolve' : event.type === 'error' ? 'reject' : null);

// The answer to the request `key` of `value`: its event of `type`, or its error.
const answer = (type, key, value) => (event) => (event[key] !== value ? null : isType(type)(event));

const waitOptions = (options, defaultTimeoutMs) => ({
  timeoutMs: options?.timeoutMs ?? defaultTimeoutMs,
  signal: options?.signal,
});

// The refusal the helper would answer `command` with, before it is sent: a line break or NUL
// would cut or end it early, and a line over the helper's limit is dropped unread.
function commandRefusal(command, unknownRequest) {
  if (/[\n\r\0]/.test(command) || Buffer.byteLength(command) > COMMAND_LINE_LIMIT) {
    return new GlimpseError('invalid_request', unknownRequest);
  }
  return null;
}

// Runs a mode's start-up: the helper and its session (listening before any event can come, so
// that none written right after the awaited one is missed), then the event `match` picks. A
// helper that fails, times out or is aborted meanwhile is stopped.
async function startSession(args, options, match, defaultTimeoutMs, makeSession = (helper) => helper) {
  const helper = new HelperProcess(args, options);
  const session = makeSession(helper);
  try {
    return { session, event: await helper.waitFor(match, waitOptions(options, defaultTimeoutMs)) };
  } catch (error) {
    await helper.stop();
    throw error;
  }
}

function permissionArgs(permissions = []) {
  return permissions.flatMap((permission) => ['--permission', permission]);
}

// A one-shot mode: its one event, or its error.
async function runOneShot(args, type, options = {}) {
  const { session: helper, event } = await startSession(args, options, isType(type), defaultTimeouts.oneShot);
  await helper.exited;
  return event;
}

async function checkPermissions(options = {}) {
  return runOneShot(['--check-permissions', ...permissionArgs(options.permissions)], 'permissions', options);
}

async function requestPermissions(options) {
  const args = ['--request-permissions', '--app-path', options.appPath, ...permissionArgs(options.permissions)];
  return runOneShot(args, 'permissions', options);
}

async function preparePermissionSetup(options) {
  const args = ['--prepare-permission-setup', '--app-path', options.appPath, ...permissionArgs(options.permissions)];
  return runOneShot(args, 'permissions', options);
}

async function listAudioInputs(options = {}) {
  return (await runOneShot(['--list-audio-inputs'], 'audio-inputs', options)).devices;
}

async function releaseHeldInput(options = {}) {
  return runOneShot(['--release-held-input'], 'release-held-input', options);
}

/**
 * A running mode. Relays the helper's 'event', 'helper-error', 'protocol-error' and 'exit', and
 * the mode's own event types, to its listeners.
 */
class Session extends EventEmitter {
  constructor(helper, eventTypes) {
    super();
    this.helper = helper;
    for (const name of ['event', 'helper-error', 'protocol-error', 'exit', ...eventTypes]) {
      helper.on(name, (value) => this.emit(name, value));
    }
  }
}

/** Watch mode: window listings and snapshots on request (and on the Alt chord without externalTrigger). */
class WatchSession extends Session {
  constructor(helper) {
    super(helper, ['triggered', 'captured', 'windows']);
    this.nextRequest = 0;
    this.captures = Promise.resolve();
  }

  requestId() {
    this.nextRequest += 1;
    return `r${this.nextRequest}`;
  }

  /** The capturable windows, front to back. */
  async listWindows(options) {
    const requestId = this.requestId();
    const reply = this.helper.waitFor(answer('windows', 'requestId', requestId),
      waitOptions(options, defaultTimeouts.listWindows));
    this.helper.send(`list-windows ${requestId}`);
    return (await reply).windows;
  }

  /** A PNG snapshot of the window: the `captured` event, or a GlimpseError with the capture's id. */
  async captureWindow(windowId, options) {
    if (!Number.isInteger(windowId) || windowId < 0 || windowId > 0xffffffff) {
      throw new GlimpseError('invalid_request', 'capture-window requires a numeric window id.');
    }
    return this.serialised(options, () => {
      const id = this.requestId();
      const reply = this.captureReply(id, options);
      this.helper.send(`capture-window ${id} ${windowId}`);
      return reply;
    });
  }

  /** A snapshot of the frontmost application's best window. */
  async trigger(options) {
    return this.serialised(options, async () => {
      // A snapshot already running (the Alt chord's) refuses this one without a `triggered`.
      const triggered = this.helper.waitFor((event) =>
        event.type === 'triggered' ? 'resolve' : event.code === 'capture_in_progress' ? 'reject' : null,
      waitOptions(options, defaultTimeouts.capture));
      this.helper.send('trigger');
      return this.captureReply((await triggered).id, options);
    });
  }

  // One snapshot at a time: the helper refuses a second while the first runs. One given up
  // while it waits for its turn is never sent.
  serialised(options, start) {
    const result = this.captures.then(() => {
      if (options?.signal?.aborted) throw options.signal.reason;
      return start();
    });
    this.captures = result.catch(() => {});
    return result;
  }

  captureReply(id, options) {
    return this.helper.waitFor(answer('captured', 'id', id), waitOptions(options, defaultTimeouts.capture));
  }

  /** Ends the helper (SIGTERM); requests still waiting reject with `helper_exited`. */
  async close() {
    return this.helper.stop();
  }
}

async function startWatch(options) {
  const args = ['--watch', '--output-dir', options.outputDir, '--excluded-bundle-id', options.excludedBundleId];
  if (options.externalTrigger) args.push('--external-trigger');
  // The chord's listener may be refused (no input access); commands still work then.
  const chordRefusals = ['input-monitoring-required', 'event_tap_unavailable'];
  const { session } = await startSession(args, options, (event) =>
    (chordRefusals.includes(event.code) ? 'resolve' : isType('ready')(event)),
  defaultTimeouts.start, (helper) => new WatchSession(helper));
  return session;
}

/**
 * An async iterator that keeps only the newest item: a reader that falls behind gets the latest
 * one next, and `dropped` counts the items it never saw. Ends, or throws the failure it was
 * ended with after its last item. Leaving a for-await loop (return()) runs `onReturn`.
 */
class NewestQueue {
  constructor(onReturn) {
    this.onReturn = onReturn;
    this.item = undefined;
    this.waiting = false;
    this.dropped = 0;
    this.readers = [];
    this.done = false;
    this.failure = null;
  }

  push(item) {
    if (this.done) return;
    const reader = this.readers.shift();
    if (reader) {
      reader.resolve({ value: item, done: false });
      return;
    }
    if (this.waiting) this.dropped += 1;
    this.item = item;
    this.waiting = true;
  }

  end(failure = null) {
    if (this.done) return;
    this.done = true;
    this.failure = failure;
    for (const reader of this.readers.splice(0)) this.settleEnd(reader);
  }

  settleEnd({ resolve, reject }) {
    if (!this.failure) return resolve({ value: undefined, done: true });
    const failure = this.failure;
    this.failure = null;
    return reject(failure);
  }

  next() {
    if (this.waiting) {
      const value = this.item;
      this.item = undefined;
      this.waiting = false;
      return Promise.resolve({ value, done: false });
    }
    return new Promise((resolve, reject) => {
      if (this.done) this.settleEnd({ resolve, reject });
      else this.readers.push({ resolve, reject });
    });
  }

  async return() {
    this.item = undefined;
    this.waiting = false;
    this.end();
    await this.onReturn();
    return { value: undefined, done: true };
  }

  [Symbol.asyncIterator]() {
    return this;
  }
}

/** A mode whose output is a stream of items: iterable once; leaving the loop stops the helper. */
class StreamSession extends Session {
  constructor(helper) {
    super(helper, []);
    this.items = new NewestQueue(() => this.stop());
    helper.on('exit', () => this.helperEnded());
  }

  // Ends the iteration once the helper has ended and every item it sent has arrived.
  helperEnded() {
    this.items.end(this.helper.streamFailure());
    this.cleanUp();
  }

  /** Items that came while the reader was busy and were replaced by newer ones. */
  get dropped() {
    return this.items.dropped;
  }

  [Symbol.asyncIterator]() {
    return this.items;
  }

  cleanUp() {}

  /** Stops the helper (SIGTERM) and ends the iteration; resolves with the exit status. */
  async stop() {
    const status = await this.helper.stop();
    this.cleanUp();
    return status;
  }
}

/** Live JPEG frames of one window, as an async iterator of Buffers. */
class FrameStream extends StreamSession {
  constructor(helper, server, directory) {
    super(helper);
    this.server = server;
    this.directory = directory;
    this.coveringWindowsShow = false;
    this.sockets = new Set();
  }

  // The helper's connection: its frames go to the iteration until it closes.
  accept(socket) {
    this.sockets.add(socket);
    socket.on('close', () => {
      this.sockets.delete(socket);
      if (this.helper.exitStatus && this.sockets.size === 0) super.helperEnded();
    });
    readFrames(socket, (frame) => this.items.push(frame), (length) => this.brokenRecord(length, socket));
  }

  // Frames the helper wrote just before it ended may still be on their way.
  helperEnded() {
    if (this.sockets.size === 0) super.helperEnded();
  }

  // A record the helper cannot have written: the stream cannot be followed past it.
  brokenRecord(length, socket) {
    const failure = new GlimpseError('protocol_error',
      `A frame record announces ${length} bytes, more than the ${FRAME_RECORD_LIMIT} a frame can have.`);
    this.emit('protocol-error', failure);
    socket.destroy();
    this.items.end(failure);
    this.helper.stop();
  }

  cleanUp() {
    this.server.close();
    if (this.directory) fs.rmSync(this.directory, { recursive: true, force: true });
    this.directory = null;
  }
}

// Frame records as they come: each one read into its own buffer, copied once.
function readFrames(socket, onFrame, onBrokenRecord) {
  const header = Buffer.alloc(4);
  let headerBytes = 0;
  let frame = null;
  let frameBytes = 0;
  socket.on('data', (chunk) => {
    let offset = 0;
    while (offset < chunk.length) {
      if (frame === null) {
        const taken = chunk.copy(header, headerBytes, offset, offset + 4 - headerBytes);
        headerBytes += taken;
        offset += taken;
        if (headerBytes < 4) return;
        const length = header.readUInt32LE(0);
        if (length > FRAME_RECORD_LIMIT) {
          onBrokenRecord(length, socket);
          return;
        }
        frame = Buffer.allocUnsafe(length);
        frameBytes = 0;
      }
      const taken = chunk.copy(frame, frameBytes, offset, offset + frame.length - frameBytes);
      frameBytes += taken;
      offset += taken;
      if (frameBytes === frame.length) {
        onFrame(frame);
        frame = null;
        headerBytes = 0;
      }
    }
  });
  socket.on('error', () => {});
}

async function streamFrames(options) {
  let directory = null;
  let socketPath = options.socketPath;
  if (!socketPath) {
    directory = fs.mkdtempSync(path.join(os.tmpdir(), 'mirelt-frames-'));
    socketPath = path.join(directory, 'frames.sock');
  }
  let stream = null;
  // The helper connects once it runs, when the stream exists.
  const server = net.createServer((socket) => stream.accept(socket));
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
  stream = new FrameStream(helper, server, directory);
  try {
    const ready = await helper.waitFor(isType('ready'), waitOptions(options, defaultTimeouts.startFrames));
    stream.coveringWindowsShow = ready.coveringWindowsShow === true;
  } catch (error) {
    await stream.stop();
    throw error;
  }
  return stream;
}

/** Audio levels between 0 and 1, as an async iterator of numbers. */
class AudioLevelStream extends StreamSession {
  constructor(helper) {
    super(helper);
    helper.on('audio-level', (event) => this.items.push(event.level));
  }
}

async function audioLevels(options) {
  const args = ['--audio-level', ...options.sources.flatMap((source) => ['--source', source])];
  if (options.inputDevice !== undefined) args.push('--input-device', options.inputDevice);
  const { session } = await startSession(args, options, isType('ready'), defaultTimeouts.start,
    (helper) => new AudioLevelStream(helper));
  return session;
}

/** The Escape kill switch and physical-input detection; emits 'escape' and 'physical-input'. */
class EscapeMonitor extends Session {
  constructor(helper) {
    super(helper, ['escape', 'physical-input', 'ready', 'escape-monitor-state']);
    this.armed = false;
    helper.on('escape-monitor-state', (event) => {
      this.armed = event.armed;
    });
  }

  /** Arms the monitor; resolves with the `escape-monitor-state` event (or at once when already armed). */
  async arm(options) {
    return this.setArmed(true, options);
  }

  async disarm(options) {
    return this.setArmed(false, options);
  }

  async setArmed(armed, options) {
    if (this.armed === armed && !this.helper.exitStatus) return { type: 'escape-monitor-state', armed };
    // The monitor's failures (no input access, a mode this build lacks) carry no id.
    const state = this.helper.waitFor((event) =>
      event.type === 'escape-monitor-state' && event.armed === armed ? 'resolve' : event.type === 'error' ? 'reject' : null,
    waitOptions(options, defaultTimeouts.command));
    this.helper.send(armed ? 'arm' : 'disarm');
    return state;
  }

  /** Closes standard input (which disarms the monitor), then ends the helper with SIGTERM. */
  async close() {
    this.helper.closeInput();
    return this.helper.stop();
  }
}

async function startEscapeMonitor(options = {}) {
  const monitor = new EscapeMonitor(new HelperProcess(['--escape-monitor'], options));
  await monitor.helper.started();
  return monitor;
}

const SHIELD_ID = /^[A-Za-z0-9_-]{1,64}$/;
const UNKNOWN_SHIELD_REQUEST = 'Unknown shield helper request.';

/** Click-through shield panels over windows; emits 'shield' for every outcome. */
class Shield extends Session {
  constructor(helper) {
    super(helper, ['shield']);
  }

  // Sends `command` and waits for the `shield` event or the error of shield `id`.
  request(id, command, options) {
    const refusal = commandRefusal(command, UNKNOWN_SHIELD_REQUEST);
    if (refusal) return Promise.reject(refusal);
    const reply = this.helper.waitFor(answer('shield', 'id', id), waitOptions(options, defaultTimeouts.command));
    this.helper.send(command);
    return reply;
  }

  /** Covers `frame` (top-left origin, points); resolves with the `shield` event: engaged or refused. */
  async engage(id, frame, label, options) {
    if (typeof id !== 'string' || !SHIELD_ID.test(id)) {
      throw new GlimpseError('invalid_request', 'engage requires a printable shield id.');
    }
    const { x, y, width, height } = frame ?? {};
    if (![x, y, width, height].every(Number.isFinite) || !(width > 0 && height > 0)) {
      throw new GlimpseError('invalid_request', 'engage requires finite positive geometry.');
    }
    if (label !== undefined && typeof label !== 'string') throw new GlimpseError('invalid_request', UNKNOWN_SHIELD_REQUEST);
    return this.request(id, ['engage', id, x, y, width, height, ...(label ? [label] : [])].join(' '), options);
  }

  /** Releases one shield; resolves with its `shield` event (reason "explicit" or "already-gone"). */
  async release(id, options) {
    if (typeof id !== 'string' || !/^[^\s\0]+$/.test(id)) throw new GlimpseError('invalid_request', UNKNOWN_SHIELD_REQUEST);
    return this.request(id, `release ${id}`, options);
  }

  releaseAll() {
    this.helper.send('release-all');
  }

  /** Releases every shield and ends the helper (status 0). */
  async quit() {
    if (!this.helper.exitStatus) this.helper.send('quit');
    return this.helper.settleExit();
  }

  async close() {
    return this.quit();
  }
}

async function startShield(options = {}) {
  const { session } = await startSession(['--shield'], options, isType('ready'), defaultTimeouts.start,
    (helper) => new Shield(helper));
  return session;
}

/** The permission guide; `result` resolves with "granted" or "closed". */
class PermissionGuide extends Session {
  constructor(helper) {
    super(helper, ['permission-guide']);
    // The guide stays until the user grants or closes it: no time limit.
    this.result = helper.waitFor(isType('permission-guide')).then((event) => event.state);
    this.result.catch(() => {});
  }

  /** Closes the guide as the host; resolves with its result. */
  async close() {
    this.helper.send('close');
    const state = await this.result;
    await this.helper.settleExit();
    return state;
  }
}

async function permissionGuide(options) {
  const args = ['--permission-guide', '--pane', options.pane, '--app-path', options.appPath, '--app-name', options.appName];
  const helper = new HelperProcess(args, options);
  const guide = new PermissionGuide(helper);
  await helper.started();
  return guide;
}

// The window number of the entry that stands for the window the user picks in the sharing dialog.
const pickedWindowId = 0xffffffff;

module.exports = {
  pickedWindowId,
  defaultTimeouts,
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
