'use strict';
// Test support: the modules under test, a private X server and a private bus with a mock login
// manager. Each test file starts what it needs once and stops it when it ends.

const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const os = require('node:os');

// Loads the .node module whose path ctest passes in `variable`. Global loading puts its symbols
// in the process-wide scope where the addon looks the window-server functions up.
function loadModule(variable, { global = false } = {}) {
  const file = process.env[variable];
  assert.ok(file, `${variable} names no module: run the tests through ctest`);
  const module = { exports: {} };
  const { RTLD_NOW, RTLD_GLOBAL, RTLD_LOCAL } = os.constants.dlopen;
  process.dlopen(module, file, RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
  return module.exports;
}

// The 8-byte native window handle holding an X window id, in native byte order.
function windowHandle(windowId) {
  const handle = Buffer.alloc(8);
  const id = BigInt(windowId);
  if (os.endianness() === 'LE') handle.writeBigUInt64LE(id);
  else handle.writeBigUInt64BE(id);
  return handle;
}

// Reads the first line a child writes on one of its streams.
function firstLine(stream, what) {
  return new Promise((resolve, reject) => {
    let text = '';
    stream.setEncoding('utf8');
    stream.on('data', (chunk) => {
      text += chunk;
      const end = text.indexOf('\n');
      if (end >= 0) resolve(text.slice(0, end).trim());
    });
    stream.on('end', () => reject(new Error(`${what} ended before writing a line`)));
  });
}

function stopOnExit(child) {
  const stop = () => child.exitCode === null && child.signalCode === null && child.kill();
  process.on('exit', stop);
  return stop;
}

// Starts Xvfb on a free display and points DISPLAY at it. Returns a function that stops it.
async function startXServer() {
  const server = spawn(
    'Xvfb',
    ['-displayfd', '3', '-screen', '0', '640x480x24', '+extension', 'Composite', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] },
  );
  const stop = stopOnExit(server);
  process.env.DISPLAY = `:${await firstLine(server.stdio[3], 'Xvfb')}`;
  return stop;
}

async function until(condition, what) {
  const deadline = Date.now() + 15000;
  while (!condition()) {
    assert.ok(Date.now() < deadline, `timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

function gdbus(...args) {
  return execFileSync('gdbus', ['call', '--system', ...args], { encoding: 'utf8' }).trim();
}

// A private message bus that stands in for the system bus: DBUS_SYSTEM_BUS_ADDRESS points at it.
async function startSystemBus() {
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const stop = stopOnExit(daemon);
  process.env.DBUS_SYSTEM_BUS_ADDRESS = await firstLine(daemon.stdout, 'dbus-daemon');
  return stop;
}

const LOGIN_MANAGER = ['--dest', 'org.freedesktop.login1'];
const MOCK = 'org.freedesktop.DBus.Mock';
const SESSION_PATH = '/org/freedesktop/login1/session/auto';

function loginManagerOnBus() {
  const reply = gdbus(
    '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
    '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.login1',
  );
  return reply === '(true,)';
}

// Runs python3-dbusmock's logind template on the bus. Debian's python has dbusmock; a python
// earlier on PATH may not.
async function startLoginManager() {
  const mock = spawn('/usr/bin/python3', ['-m', 'dbusmock', '--system', '--template', 'logind'], {
    stdio: 'ignore',
  });
  const stop = stopOnExit(mock);
  await until(loginManagerOnBus, 'the mock login manager');
  return {
    stop,
    // The session that "auto" resolves to, as logind describes it (LockedHint false).
    addSession() {
      gdbus(...LOGIN_MANAGER, '--object-path', '/org/freedesktop/login1',
        '--method', `${MOCK}.AddSession`, 'auto', 'seat0', '1000', 'tester', 'true');
    },
    setLockedHint(locked) {
      gdbus(...LOGIN_MANAGER, '--object-path', SESSION_PATH,
        '--method', 'org.freedesktop.login1.Session.SetLockedHint', String(locked));
    },
    // Replaces the session with one whose properties are `properties`, in GVariant text.
    replaceSession(properties) {
      gdbus(...LOGIN_MANAGER, '--object-path', '/org/freedesktop/login1',
        '--method', `${MOCK}.RemoveObject`, SESSION_PATH);
      gdbus(...LOGIN_MANAGER, '--object-path', '/org/freedesktop/login1',
        '--method', `${MOCK}.AddObject`, SESSION_PATH, 'org.freedesktop.login1.Session',
        properties, '@a(ssss) []');
    },
  };
}

module.exports = { loadModule, windowHandle, startXServer, startSystemBus, startLoginManager };

// A mapped window of `depth` that declares itself opaque, as a host window starts out.
function opaqueWindow(xClient, depth) {
  const id = xClient.createWindow(depth);
  xClient.writeCardinals(id, '_NET_WM_OPAQUE_REGION', [0, 0, 64, 64]);
  return id;
}

// What the addon may change on a window: its opaque region, shadow request and background.
function windowState(xClient, id) {
  return {
    opaqueRegion: xClient.readCardinals(id, '_NET_WM_OPAQUE_REGION'),
    shadow: xClient.readCardinals(id, '_COMPTON_SHADOW'),
    pixel: xClient.readPixel(id),
  };
}

module.exports.opaqueWindow = opaqueWindow;
module.exports.windowState = windowState;
