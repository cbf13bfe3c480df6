'use strict';
// The package as the host loads it: by name, through its entry point.
const assert = require('node:assert/strict');
const test = require('node:test');

test('require by package name gives both functions and nothing else', () => {
  const material = require('mirelt-window-material');
  assert.deepEqual(Object.keys(material).sort(), ['readScreenLocked', 'setBackgroundBlurRadius']);
  assert.equal(typeof material.setBackgroundBlurRadius, 'function');
  assert.equal(typeof material.readScreenLocked, 'function');
  assert.equal(material.setBackgroundBlurRadius.name, 'setBackgroundBlurRadius');
  assert.equal(material.readScreenLocked.name, 'readScreenLocked');
});
