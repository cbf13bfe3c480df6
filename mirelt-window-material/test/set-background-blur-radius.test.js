'use strict';
// setBackgroundBlurRadius on a real X server. The window-server functions are absent at first and
// are loaded (as a stand-in) only once the malformed calls are done, so the later calls also show
// that none of the malformed calls looked them up.
const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const {
  loadModule, opaqueWindow, startXServer, windowHandle, windowState,
} = require('./support/desktop.js');

const material = loadModule('WINDOW_MATERIAL_MODULE');
let xClient;
let stopXServer;
let windowServer;

before(async () => {
  stopXServer = await startXServer();
  xClient = loadModule('X_TEST_CLIENT_MODULE');
});
after(() => stopXServer());

test('malformed calls return false and change nothing', () => {
  const window = opaqueWindow(xClient, 32);
  const handle = windowHandle(window);
  const initial = windowState(xClient, window);
  const calls = {
    'no arguments': [],
    'one argument': [handle],
    'three arguments': [handle, 10, 10],
    'a 4-byte buffer': [Buffer.alloc(4), 10],
    'a 9-byte buffer': [Buffer.alloc(9), 10],
    'an empty buffer': [Buffer.alloc(0), 10],
    'a handle that is no buffer': [window, 10],
    'a string radius': [handle, '10'],
    'an undefined radius': [handle, undefined],
    'a null radius': [handle, null],
    'a BigInt radius': [handle, 10n],
    'an object radius': [handle, { valueOf: () => 10 }],
  };
  for (const [name, args] of Object.entries(calls)) {
    assert.equal(material.setBackgroundBlurRadius(...args), false, name);
  }
  assert.deepEqual(windowState(xClient, window), initial);
});

test('handles that name no window return false', () => {
  const gone = xClient.createWindow(24);
  xClient.destroyWindow(gone);
  const existing = xClient.createWindow(24);
  const handles = {
    'a zero handle': 0,
    'a destroyed window': gone,
    'a value beyond 32 bits': 2 ** 32 + existing,
  };
  for (const [name, id] of Object.entries(handles)) {
    assert.equal(material.setBackgroundBlurRadius(windowHandle(id), 10), false, name);
  }
  const display = process.env.DISPLAY;
  try {
    process.env.DISPLAY = ':65000';
    assert.equal(material.setBackgroundBlurRadius(windowHandle(existing), 10), false, 'no X server');
  } finally {
    process.env.DISPLAY = display;
  }
});

test('the first call that names a window looks up the window server and applies the radius', () => {
  windowServer = loadModule('FAKE_WINDOW_SERVER_MODULE', { global: true });
  const window = xClient.createWindow(24);
  assert.equal(material.setBackgroundBlurRadius(windowHandle(window), 30), true);
  assert.deepEqual(windowServer.calls(), [
    { connection: windowServer.connectionID, window, radius: 30 },
  ]);
});

test('the radius is read as a 32-bit integer and clamped to 0..100', () => {
  const window = xClient.createWindow(24);
  const radii = [
    [-5, 0], [250, 100], [0, 0], [1, 1], [100, 100], [101, 100], [37.9, 37],
    [-(2 ** 31), 0], [2 ** 32 + 5, 5], [NaN, 0],
  ];
  for (const [given, applied] of radii) {
    const seen = windowServer.calls().length;
    assert.equal(material.setBackgroundBlurRadius(windowHandle(window), given), true, `${given}`);
    assert.deepEqual(windowServer.calls().slice(seen), [
      { connection: windowServer.connectionID, window, radius: applied },
    ], `${given}`);
  }
});

test('an ARGB window becomes non-opaque with an almost clear background and a shadow', () => {
  const window = opaqueWindow(xClient, 32);
  assert.equal(windowState(xClient, window).pixel, 0xff336699);
  assert.equal(material.setBackgroundBlurRadius(windowHandle(window), 20), true);
  assert.deepEqual(windowState(xClient, window), {
    opaqueRegion: null, shadow: [1], pixel: 0x03000000,
  });
});

test('a window without alpha keeps its background but loses its opaque region', () => {
  const window = opaqueWindow(xClient, 24);
  const { pixel } = windowState(xClient, window);
  assert.equal(material.setBackgroundBlurRadius(windowHandle(window), 20), true);
  assert.deepEqual(windowState(xClient, window), { opaqueRegion: null, shadow: [1], pixel });
});

test('a radius the window server refuses returns false and the window changes stay', () => {
  const window = opaqueWindow(xClient, 32);
  windowServer.setBlurResult(1000);
  try {
    assert.equal(material.setBackgroundBlurRadius(windowHandle(window), 20), false);
  } finally {
    windowServer.setBlurResult(0);
  }
  assert.deepEqual(windowServer.calls().at(-1), {
    connection: windowServer.connectionID, window, radius: 20,
  });
  assert.deepEqual(windowState(xClient, window), {
    opaqueRegion: null, shadow: [1], pixel: 0x03000000,
  });
});
