'use strict';

// The README's runtime package table is what scripts/runtime-packages finds in the built
// binaries: every library they load, as the Debian package that owns it, and the glibc and
// libstdc++ they need.

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');

const root = path.join(__dirname, '..', '..');

test('the README lists the packages the built binaries load', () => {
  const generated = execFileSync(path.join(root, 'scripts', 'runtime-packages'), [process.env.GLIMPSE_BUILD_DIR],
    { encoding: 'utf8' });
  const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
  const block = readme.match(/<!-- runtime packages: scripts\/runtime-packages writes this table -->\n([\s\S]*?)<!-- end -->/);
  assert.ok(block, 'the README has the generated table');
  assert.equal(block[1], generated, 'regenerate it with scripts/runtime-packages BUILD_DIR');
});
