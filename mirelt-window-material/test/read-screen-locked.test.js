'use strict';
// readScreenLocked against a private bus standing in for the system bus, with python3-dbusmock's
// logind template as the login manager.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { loadModule, startLoginManager, startSystemBus } = require('./support/desktop.js');

const material = loadModule('WINDOW_MATERIAL_MODULE');
let stopBus;
let loginManager;

before(async () => {
  stopBus = await startSystemBus();
});
after(() => {
  loginManager?.stop();
  stopBus();
});

test('no system bus: null', () => {
  const address = process.env.DBUS_SYSTEM_BUS_ADDRESS;
  try {
    process.env.DBUS_SYSTEM_BUS_ADDRESS = 'unix:path=/nonexistent/system_bus_socket';
    assert.equal(material.readScreenLocked(), null);
  } finally {
    process.env.DBUS_SYSTEM_BUS_ADDRESS = address;
  }
});

test('a bus that accepts but never answers: null, long before the bus\'s own 90 s time-out', async () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'silent-bus-'));
  const socket = path.join(folder, 'bus');
  // The kernel completes each connection; nothing is ever read or answered.
  const silent = net.createServer(() => {});
  await new Promise((resolve) => silent.listen(socket, resolve));
  const address = process.env.DBUS_SYSTEM_BUS_ADDRESS;
  try {
    process.env.DBUS_SYSTEM_BUS_ADDRESS = `unix:path=${socket}`;
    const started = performance.now();
    assert.equal(material.readScreenLocked(), null);
    const blocked = performance.now() - started;
    assert.ok(blocked < 5000, `the JavaScript thread was held for ${Math.round(blocked)} ms`);
  } finally {
    process.env.DBUS_SYSTEM_BUS_ADDRESS = address;
    silent.close();
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

test('a bus without a login manager: null', () => {
  assert.equal(material.readScreenLocked(), null);
});

test('a login manager without the session: null', async () => {
  loginManager = await startLoginManager();
  assert.equal(material.readScreenLocked(), null);
});

test('the session\'s LockedHint as it changes, whatever the arguments', () => {
  loginManager.addSession();
  assert.equal(material.readScreenLocked(), false);
  loginManager.setLockedHint(true);
  assert.equal(material.readScreenLocked(), true);
  assert.equal(material.readScreenLocked('ignored', 1), true);
  loginManager.setLockedHint(false);
  assert.equal(material.readScreenLocked(), false);
});

test('a session reporting no hint, or one of another type', () => {
  const sessions = [
    ["{'Id': <'auto'>}", false],
    ["{'LockedHint': <true>}", true],
    ["{'LockedHint': <uint32 2>}", true],
    ["{'LockedHint': <int32 0>}", false],
    ["{'LockedHint': <byte 1>}", true],
    ["{'LockedHint': <0.0>}", false],
    ["{'LockedHint': <'yes'>}", null],
    ["{'LockedHint': <[true]>}", null],
  ];
  for (const [properties, expected] of sessions) {
    loginManager.replaceSession(properties);
    assert.equal(material.readScreenLocked(), expected, properties);
  }
});
