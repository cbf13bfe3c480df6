'use strict';

// The helpers behind the page. The watch session, the shield and the Escape monitor are started
// when the page first needs them and again after their helper ends; the two audio meters run
// from "start" to "stop"; each frame viewer gets a stream of its own. Everything the page shows
// live leaves as a 'message': every event line of every helper ('line'), the meters' levels
// ('level'), the frame streams' rates ('frames') and the end of a helper ('ended').

const { EventEmitter } = require('node:events');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { performance } = require('node:perf_hooks');

const glimpse = require('mirelt-glimpse-client');

const ALL_PERMISSIONS = ['accessibility', 'inputMonitoring', 'screenRecording'];
const AUDIO_SOURCES = ['system', 'microphone'];
// The inspector has no window of its own; watch mode needs a class to exclude all the same.
const EXCLUDED_CLASS = 'mirelt-glimpse-inspector';

/** A request the page got wrong: answered with status 400. */
class InputError extends Error {}

function describeExit({ code, signal, error }) {
  return error ? error.message : signal ? `killed by ${signal}` : `exit status ${code}`;
}

function checkWindowId(windowId) {
  if (!Number.isInteger(windowId) || windowId < 0 || windowId > 0xffffffff) throw new InputError('windowId is a window number.');
}

// The PNG's size in pixels, from its header chunk.
function pngSize(png) {
  return { width: png.readUInt32BE(16), height: png.readUInt32BE(20) };
}

class Desktop extends EventEmitter {
  constructor(helperOptions = {}) {
    super();
    this.setMaxListeners(0);
    this.options = helperOptions;
    this.outputDir = fs.mkdtempSync(path.join(os.tmpdir(), 'mirelt-inspector-'));
    this.sessions = new Map();
    this.meters = [];
    this.audio = Promise.resolve();
    this.frameStreams = new Set();
    this.snapshot = null;
    this.nextShield = 0;
  }

  line(source, event) {
    this.emit('message', { kind: 'line', source, at: Date.now(), event });
  }

  // Reports every later line of `helper`, and its end.
  follow(source, helper) {
    helper.on('event', (event) => this.line(source, event));
    helper.on('exit', (status) => this.emit('message', { kind: 'ended', source, status: describeExit(status) }));
  }

  // The failure's own error line (when the helper wrote one) goes to the log before it is rethrown.
  failed(source, error) {
    if (error.event) this.line(source, error.event);
    throw error;
  }

  // The running session `source`; `start` makes one when there is none or its helper ended.
  session(source, start) {
    const running = this.sessions.get(source);
    if (running) return running;
    const starting = start().then(
      (session) => {
        this.follow(source, session.helper);
        session.helper.once('exit', () => this.sessions.get(source) === starting && this.sessions.delete(source));
        return session;
      },
      (error) => {
        this.sessions.delete(source);
        return this.failed(source, error);
      },
    );
    this.sessions.set(source, starting);
    return starting;
  }

  watch() {
    return this.session('watch', () =>
      glimpse.startWatch({ ...this.options, outputDir: this.outputDir, excludedBundleId: EXCLUDED_CLASS, externalTrigger: true }));
  }

  async listWindows() {
    return (await this.watch()).listWindows();
  }

  /** Snapshots the window; the PNG stays readable through snapshotFile() until the next one. */
  async takeSnapshot(windowId) {
    checkWindowId(windowId);
    const watch = await this.watch();
    const started = performance.now();
    const captured = await watch.captureWindow(windowId);
    const elapsedMs = Math.round(performance.now() - started);
    const png = await fs.promises.readFile(captured.path);
    if (this.snapshot && this.snapshot.path !== captured.path) fs.rmSync(this.snapshot.path, { force: true });
    this.snapshot = { name: captured.name, path: captured.path };
    return { name: captured.name, bytes: png.length, ...pngSize(png), elapsedMs, windowTitle: captured.sourceWindowTitle ?? null,
      coveringWindowsShow: captured.coveringWindowsShow === true };
  }

  /** The path of the newest snapshot when `name` is its name, else null. */
  snapshotFile(name) {
    return this.snapshot && this.snapshot.name === name ? this.snapshot.path : null;
  }

  /**
   * Streams the window's frames to `deliver(jpeg)` and reports the rate once a second; resolves,
   * once the stream runs, with { stop(), ended } (ended settles when the stream is over).
   */
  async streamFrames(windowId, deliver) {
    checkWindowId(windowId);
    const stream = await glimpse.streamFrames({ ...this.options, windowId }).catch((error) => this.failed('frames', error));
    this.follow('frames', stream.helper);
    this.frameStreams.add(stream);
    let count = 0;
    let bytes = 0;
    let since = performance.now();
    const report = setInterval(() => {
      const now = performance.now();
      const fps = Math.round((count * 10000) / (now - since)) / 10;
      this.emit('message', { kind: 'frames', windowId, fps, bytesPerFrame: count ? Math.round(bytes / count) : 0,
        coveringWindowsShow: stream.coveringWindowsShow });
      [count, bytes, since] = [0, 0, now];
    }, 1000);
    const ended = (async () => {
      try {
        for await (const jpeg of stream) {
          count += 1;
          bytes += jpeg.length;
          deliver(jpeg);
        }
      } catch {
        // The helper's error line is in the log already.
      } finally {
        clearInterval(report);
        this.frameStreams.delete(stream);
      }
    })();
    return { stop: () => stream.stop(), ended };
  }

  // Runs the audio start and stop one after another, so that a second start replaces the first.
  audioStep(run) {
    const step = this.audio.then(run);
    this.audio = step.catch(() => {});
    return step;
  }

  /** Starts a meter for system audio and one for the microphone (`inputDevice`, else the default). */
  async startAudio(inputDevice) {
    if (inputDevice !== undefined && (typeof inputDevice !== 'string' || inputDevice === '')) {
      throw new InputError('inputDevice is a device id from the input list.');
    }
    return this.audioStep(async () => {
      await this.stopMeters();
      return this.startMeters(inputDevice);
    });
  }

  stopAudio() {
    return this.audioStep(() => this.stopMeters());
  }

  // One meter per source, each started whether the other starts or not; answers their states.
  async startMeters(inputDevice) {
    const states = {};
    await Promise.all(AUDIO_SOURCES.map(async (source) => {
      const options = { ...this.options, sources: [source] };
      if (source === 'microphone' && inputDevice) options.inputDevice = inputDevice;
      try {
        const meter = await glimpse.audioLevels(options);
        this.follow(source, meter.helper);
        this.meters.push(meter);
        // A failing meter ends its levels with the error whose line is in the log already.
        (async () => {
          for await (const level of meter) this.emit('message', { kind: 'level', source, level });
        })().catch(() => {});
        states[source] = 'running';
      } catch (error) {
        if (error.event) this.line(source, error.event);
        states[source] = `${error.code ?? 'error'}: ${error.message}`;
      }
    }));
    return states;
  }

  async stopMeters() {
    const meters = this.meters.splice(0);
    await Promise.all(meters.map((meter) => meter.stop()));
  }

  shield() {
    return this.session('shield', () => glimpse.startShield(this.options));
  }

  async engageShield(frame, label) {
    const { x, y, width, height } = frame ?? {};
    if (![x, y, width, height].every(Number.isFinite) || width <= 0 || height <= 0) {
      throw new InputError('A frame is finite x, y, and a positive width and height.');
    }
    if (label !== undefined && typeof label !== 'string') throw new InputError('label is text.');
    this.nextShield += 1;
    return (await this.shield()).engage(`inspector-${this.nextShield}`, { x, y, width, height }, label || undefined);
  }

  async releaseShield(id) {
    if (typeof id !== 'string' || !/^[A-Za-z0-9_-]{1,64}$/.test(id)) throw new InputError('id is a shield id.');
    return (await this.shield()).release(id);
  }

  async releaseAllShields() {
    (await this.shield()).releaseAll();
  }

  escapeMonitor() {
    return this.session('escape', () => glimpse.startEscapeMonitor(this.options));
  }

  async setArmed(armed) {
    const monitor = await this.escapeMonitor();
    return armed ? monitor.arm() : monitor.disarm();
  }

  async permissions() {
    const event = await glimpse.checkPermissions({ ...this.options, permissions: ALL_PERMISSIONS })
      .catch((error) => this.failed('permissions', error));
    this.line('permissions', event);
    return event;
  }

  async audioInputs() {
    const devices = await glimpse.listAudioInputs(this.options).catch((error) => this.failed('audio-inputs', error));
    this.line('audio-inputs', { type: 'audio-inputs', devices });
    return devices;
  }

  /** Ends every helper and removes the snapshots. */
  async close() {
    const sessions = [...this.sessions.values()];
    this.sessions.clear();
    await Promise.allSettled([
      ...sessions.map(async (session) => (await session).close()),
      this.stopAudio(),
      ...[...this.frameStreams].map((stream) => stream.stop()),
    ]);
    fs.rmSync(this.outputDir, { recursive: true, force: true });
  }
}

module.exports = { Desktop, InputError };
