'use strict';
// Tests for a process in which the window server's blur functions are not all there on the first
// call: every call returns false and leaves the window alone, and since the lookup happens only
// once, a window server loaded afterwards is never used.
const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const {
  loadModule, opaqueWindow, startXServer, windowHandle, windowState,
} = require('./desktop.js');

// `presentAtFirst` names the module variable of what is loaded before the first call, if any.
function testMissingWindowServer(presentAtFirst) {
  const material = loadModule('WINDOW_MATERIAL_MODULE');
  let xClient;
  let stopXServer;

  before(async () => {
    stopXServer = await startXServer();
    xClient = loadModule('X_TEST_CLIENT_MODULE');
    if (presentAtFirst) loadModule(presentAtFirst, { global: true });
  });
  after(() => stopXServer());

  test('every call returns false and leaves the window as it was', () => {
    for (const depth of [24, 32]) {
      const window = opaqueWindow(xClient, depth);
      const initial = windowState(xClient, window);
      for (const radius of [0, 20, 250]) {
        assert.equal(material.setBackgroundBlurRadius(windowHandle(window), radius), false);
      }
      assert.deepEqual(windowState(xClient, window), initial);
    }
  });

  test('a window server that appears later is never looked up', () => {
    const windowServer = loadModule('FAKE_WINDOW_SERVER_MODULE', { global: true });
    const window = opaqueWindow(xClient, 32);
    const initial = windowState(xClient, window);
    assert.equal(material.setBackgroundBlurRadius(windowHandle(window), 20), false);
    assert.deepEqual(windowServer.calls(), []);
    assert.deepEqual(windowState(xClient, window), initial);
  });
}

module.exports = { testMissingWindowServer };
