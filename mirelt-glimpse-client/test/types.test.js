'use strict';

// The declarations compile under tsc --strict in an empty project that installs the package as a
// host does, with the @types/node its peer dependency asks for: a host that uses every event and
// call, and the host of the package's README.

const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');

const packageDir = path.join(__dirname, '..');
const manifest = require('../package.json');

// Packs `folder` into `destination`; the tarball's path.
function pack(folder, destination) {
  const [{ filename }] = JSON.parse(execFileSync('npm', ['pack', '--json', '--pack-destination', destination],
    { cwd: folder, encoding: 'utf8' }));
  return path.join(destination, filename);
}

test('index.d.ts types every event and rejects what the protocol does not allow, in an empty project', (t) => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'client-types-'));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  // The package without its binaries, which the declarations do not need; @types/node and its
  // dependency as this folder's lock file pins them (the dev tools that scripts/setup installs).
  const staged = path.join(work, 'mirelt-glimpse-client');
  fs.mkdirSync(staged);
  for (const file of ['package.json', 'index.js', 'index.d.ts']) fs.copyFileSync(path.join(packageDir, file), path.join(staged, file));
  const tarballs = [staged, ...['@types/node', 'undici-types'].map((name) => path.join(packageDir, 'node_modules', name))]
    .map((folder) => pack(folder, work));

  const project = path.join(work, 'host');
  fs.mkdirSync(project);
  fs.writeFileSync(path.join(project, 'package.json'), JSON.stringify({ name: 'host', private: true }));
  const offline = { ...process.env, npm_config_registry: 'http://127.0.0.1:9/', npm_config_cache: path.join(work, 'cache') };
  execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', ...tarballs], { cwd: project, env: offline });
  // npm checks the installed @types/node against the peer range.
  const listed = spawnSync('npm', ['ls', '--all', '--offline'], { cwd: project, env: offline, encoding: 'utf8' });
  assert.equal(listed.status, 0, listed.stdout + listed.stderr);
  assert.match(listed.stdout, /@types\/node@20\./);
  assert.ok(manifest.peerDependencies['@types/node']);

  fs.copyFileSync(path.join(__dirname, 'types-usage.ts'), path.join(project, 'usage.ts'));
  // The package README's host, as written.
  const [, readmeHost] = fs.readFileSync(path.join(packageDir, 'README.md'), 'utf8').match(/```ts\n([\s\S]*?)```/);
  fs.writeFileSync(path.join(project, 'host.ts'), readmeHost);
  const tsc = path.join(packageDir, 'node_modules', 'typescript', 'bin', 'tsc');
  const result = spawnSync(process.execPath, [tsc, '--strict', '--noEmit', '--target', 'es2022', '--module', 'commonjs',
    '--moduleResolution', 'node10', 'usage.ts', 'host.ts'], { cwd: project, encoding: 'utf8' });
  assert.equal(result.status, 0, result.stdout + result.stderr);
});
