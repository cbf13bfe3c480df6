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

test('the entry point loads a prebuilt module for this platform first, else reports a missing build', (t) => {
  const fs = require('node:fs');
  const os = require('node:os');
  const path = require('node:path');
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'material-package-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  fs.copyFileSync(path.join(__dirname, '..', 'index.js'), path.join(folder, 'index.js'));
  assert.throws(() => require(folder), /mirelt-window-material is not built/);

  const prebuilds = path.join(folder, 'prebuilds', `${process.platform}-${process.arch}`);
  fs.mkdirSync(prebuilds, { recursive: true });
  fs.copyFileSync(process.env.WINDOW_MATERIAL_MODULE, path.join(prebuilds, 'mirelt_window_material.node'));
  const material = require(folder);
  assert.deepEqual(Object.keys(material).sort(), ['readScreenLocked', 'setBackgroundBlurRadius']);
});
