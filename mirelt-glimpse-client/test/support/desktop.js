'use strict';

// A private desktop for the client's tests: Xvfb with openbox and one xterm, and a PulseAudio
// server with a null sink, all stopped when the test process ends.

const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const { once } = require('node:events');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { after } = require('node:test');

const started = [];
process.on('exit', () => {
  for (const child of started.reverse()) child.kill('SIGKILL');
});

function start(command, args, env) {
  const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: 'ignore' });
  started.push(child);
  child.unref();
  return child;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(what, check, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const value = check();
    if (value) return value;
    await sleep(50);
  }
  throw new Error(`${what} did not happen within ${timeoutMs} ms`);
}

async function startXServer() {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '+extension', 'Composite',
    '-nolisten', 'tcp', '-noreset'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  started.push(child);
  child.unref();
  const number = await new Promise((resolve, reject) => {
    let text = '';
    child.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        child.stdio[3].destroy();
        resolve(text.trim());
      }
    });
    child.on('exit', () => reject(new Error('Xvfb did not start')));
  });
  return `:${number}`;
}

const run = (command, args, env) =>
  spawnSync(command, args, { env: { ...process.env, ...env }, encoding: 'utf8' });

/** Starts the desktop once; resolves with the environment a helper needs and a window to use. */
async function startDesktop() {
  const display = await startXServer();
  const x = { DISPLAY: display };
  start('openbox', ['--sm-disable'], x);
  await until('openbox', () => run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], x).stdout.includes('window id'));
  const title = 'Client test terminal';
  start('xterm', ['-geometry', '80x24+40+40', '-T', title, '-e', 'sh', '-c', 'echo ready; exec sleep 600'], x);
  const windowId = Number(await until('the xterm window', () =>
    run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], x).stdout.split('\n')[0]));

  const runtime = fs.mkdtempSync(path.join(os.tmpdir(), 'client-pulse-'));
  process.on('exit', () => fs.rmSync(runtime, { recursive: true, force: true }));
  const socket = path.join(runtime, 'native');
  const pulse = { XDG_RUNTIME_DIR: runtime, HOME: runtime, PULSE_RUNTIME_PATH: runtime, PULSE_SERVER: `unix:${socket}` };
  start('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--disallow-exit', '--use-pid-file=no',
    '-L', 'module-null-sink sink_name=Speakers sink_properties=device.description=Speakers',
    '-L', 'module-sine-source source_name=Microphone frequency=440',
    '-L', `module-native-protocol-unix auth-anonymous=1 socket=${socket}`], pulse);
  await until('pulseaudio', () => run('pactl', ['info'], pulse).status === 0);
  run('pactl', ['set-default-sink', 'Speakers'], pulse);
  run('pactl', ['set-default-source', 'Microphone'], pulse);
  return { env: { ...x, ...pulse }, windowId, windowTitle: title };
}

/**
 * Checks every line that the client's helpers write against the protocol schema, with the
 * validator of the e2e tests; the test file fails at its end when one does not fit.
 */
function checkProtocol(client) {
  const root = path.join(__dirname, '..', '..', '..');
  const validator = spawn('/usr/bin/python3', [path.join(root, 'tests', 'e2e', 'validate_events.py'),
    path.join(root, 'protocol', 'glimpse-helper.schema.json')], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  const verdicts = [];
  readline.createInterface({ input: validator.stdout }).on('line', (verdict) => verdicts.push(verdict));
  const parse = client.HelperProcess.prototype.parse;
  client.HelperProcess.prototype.parse = function checkedParse(line) {
    lines.push(line);
    validator.stdin.write(`${JSON.stringify({ arguments: this.args, line })}\n`);
    return parse.call(this, line);
  };
  after(async () => {
    validator.stdin.end();
    await once(validator, 'close');
    const violations = lines.map((line, index) => [line, verdicts[index]]).filter(([, verdict]) => verdict !== 'ok');
    assert.deepEqual(violations, []);
    assert.ok(lines.length > 0, 'the helpers wrote lines');
  });
}

module.exports = { checkProtocol, startDesktop, sleep };
