'use strict';

// The declarations compile under tsc --strict, with a host that uses every event and call.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');

test('index.d.ts types every event and rejects what the protocol does not allow', (t) => {
  const packageDir = path.join(__dirname, '..');
  // The usage file imports the package by name, as a host does.
  const project = fs.mkdtempSync(path.join(os.tmpdir(), 'client-types-'));
  t.after(() => fs.rmSync(project, { recursive: true, force: true }));
  fs.mkdirSync(path.join(project, 'node_modules'));
  fs.symlinkSync(packageDir, path.join(project, 'node_modules', 'mirelt-glimpse-client'));
  fs.symlinkSync(path.join(packageDir, 'node_modules', '@types'), path.join(project, 'node_modules', '@types'));
  fs.copyFileSync(path.join(__dirname, 'types-usage.ts'), path.join(project, 'usage.ts'));
  const tsc = path.join(packageDir, 'node_modules', 'typescript', 'bin', 'tsc');
  const result = spawnSync(process.execPath, [tsc, '--strict', '--noEmit', '--target', 'es2022', '--module', 'commonjs',
    '--moduleResolution', 'node10', '--types', 'node', 'usage.ts'], { cwd: project, encoding: 'utf8' });
  assert.equal(result.status, 0, result.stdout + result.stderr);
});
