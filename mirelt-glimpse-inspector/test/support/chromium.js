'use strict';

// Debian's chromium, headless, driven through the DevTools protocol on a pipe
// (--remote-debugging-pipe: the browser reads commands on fd 3 and writes answers and events on
// fd 4, each message JSON ended by a NUL byte), so no npm package and no downloaded browser.

const { spawn } = require('node:child_process');
const { EventEmitter } = require('node:events');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const ANSWER_TIMEOUT_MS = 30000;

class Browser extends EventEmitter {
  static async launch() {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'inspector-chromium-'));
    const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage', `--user-data-dir=${profile}`,
      '--remote-debugging-pipe', 'about:blank'];
    // The sandbox needs an unprivileged user; as root chromium refuses to start with it.
    if (process.getuid?.() === 0) args.unshift('--no-sandbox');
    const child = spawn('chromium', args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
    const browser = new Browser(child, profile);
    await browser.send('Browser.getVersion');
    return browser;
  }

  constructor(child, profile) {
    super();
    this.child = child;
    this.profile = profile;
    this.nextId = 0;
    this.pending = new Map();
    this.stderr = '';
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (text) => {
      this.stderr = (this.stderr + text).slice(-4000);
    });
    let buffered = Buffer.alloc(0);
    child.stdio[4].on('data', (chunk) => {
      buffered = Buffer.concat([buffered, chunk]);
      let end;
      while ((end = buffered.indexOf(0)) >= 0) {
        this.receive(JSON.parse(buffered.subarray(0, end).toString('utf8')));
        buffered = buffered.subarray(end + 1);
      }
    });
    child.on('exit', (code, signal) => {
      const failure = new Error(`chromium ended (${signal ?? `status ${code}`}): ${this.stderr}`);
      for (const { reject } of this.pending.values()) reject(failure);
      this.pending.clear();
    });
  }

  receive(message) {
    if (message.id === undefined) {
      this.emit('event', message);
      return;
    }
    const waiter = this.pending.get(message.id);
    this.pending.delete(message.id);
    if (message.error) waiter.reject(new Error(`${waiter.method}: ${message.error.message}`));
    else waiter.resolve(message.result);
  }

  send(method, params = {}, sessionId = undefined) {
    this.nextId += 1;
    const id = this.nextId;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`${method}: no answer within ${ANSWER_TIMEOUT_MS} ms`));
      }, ANSWER_TIMEOUT_MS);
      const settle = (finish) => (value) => {
        clearTimeout(timer);
        finish(value);
      };
      this.pending.set(id, { resolve: settle(resolve), reject: settle(reject), method });
      this.child.stdio[3].write(`${JSON.stringify({ id, method, params, sessionId })}\0`);
    });
  }

  /** A new tab of `width` × `height` CSS pixels. */
  async newPage(width, height) {
    const { targetId } = await this.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await this.send('Target.attachToTarget', { targetId, flatten: true });
    const page = new Page(this, sessionId);
    await page.send('Page.enable');
    await page.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false });
    return page;
  }

  async close() {
    // The browser's helper processes share its standard error: once that closes, all are gone and
    // nothing writes into the profile any more.
    const gone = new Promise((resolve) => this.child.stderr.once('close', resolve));
    this.child.kill('SIGTERM');
    await gone;
    fs.rmSync(this.profile, { recursive: true, force: true });
  }
}

class Page {
  constructor(browser, sessionId) {
    this.browser = browser;
    this.sessionId = sessionId;
  }

  send(method, params) {
    return this.browser.send(method, params, this.sessionId);
  }

  // The parameters of the next event `method` of this tab that `match` accepts.
  next(method, match = () => true) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.browser.off('event', listen);
        reject(new Error(`no ${method} within ${ANSWER_TIMEOUT_MS} ms`));
      }, ANSWER_TIMEOUT_MS);
      const listen = (message) => {
        if (message.sessionId !== this.sessionId || message.method !== method || !match(message.params)) return;
        this.browser.off('event', listen);
        clearTimeout(timer);
        resolve(message.params);
      };
      this.browser.on('event', listen);
    });
  }

  /** Loads `url`; resolves with the HTTP status of the document once it has loaded. */
  async open(url) {
    await this.send('Network.enable');
    const loaded = this.next('Page.loadEventFired');
    const response = this.next('Network.responseReceived', (params) => params.type === 'Document');
    await this.send('Page.navigate', { url });
    await loaded;
    return (await response).response.status;
  }

  /** The value of the expression (awaited when it is a promise); a thrown exception rejects. */
  async evaluate(expression) {
    const { result, exceptionDetails } = await this.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (exceptionDetails) throw new Error(`${expression}: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
    return result.value;
  }

  /** Polls the expression until it is truthy; resolves with its value. */
  async until(what, expression, timeoutMs = 15000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const value = await this.evaluate(expression);
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`${what} did not happen within ${timeoutMs} ms`);
      await sleep(100);
    }
  }

  /** A PNG of the whole page, or of the CSS-pixel rectangle `clip` of the page. */
  async screenshot(clip) {
    const params = { format: 'png', captureBeyondViewport: true };
    if (clip) params.clip = { ...clip, scale: 1 };
    const { data } = await this.send('Page.captureScreenshot', params);
    return Buffer.from(data, 'base64');
  }
}

module.exports = { Browser };
