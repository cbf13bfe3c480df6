'use strict';

// The two packages as a host gets them: packed, installed offline into an empty project, and
// used by the README's example; and the same pieces installed by cmake --install.

const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { promisify } = require('node:util');

const { startDesktop } = require('../../mirelt-glimpse-client/test/support/desktop');

const root = path.join(__dirname, '..', '..');
const buildDir = process.env.GLIMPSE_BUILD_DIR;
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'glimpse-packaging-'));
const run = promisify(execFile);
let desktop;
let environment;

before(async () => {
  desktop = await startDesktop();
  // No helper override and no reachable registry: everything must come from the packages.
  environment = { ...process.env, ...desktop.env, npm_config_registry: 'http://127.0.0.1:9/', npm_config_cache: path.join(work, 'npm-cache') };
  delete environment.MIRELT_GLIMPSE_HELPER;
  delete environment.NODE_PATH;
});
after(() => fs.rmSync(work, { recursive: true, force: true }));

test('the packed tarballs install offline into an empty project and run the README example', async () => {
  const tarballs = path.join(work, 'tarballs');
  await run(path.join(root, 'scripts', 'pack'), ['--build-dir', buildDir, tarballs]);
  const project = path.join(work, 'host');
  fs.mkdirSync(project);
  fs.writeFileSync(path.join(project, 'package.json'), JSON.stringify({ name: 'host', private: true }));
  const packed = fs.readdirSync(tarballs).map((name) => path.join(tarballs, name));
  await run('npm', ['install', '--offline', '--no-audit', '--no-fund', ...packed], { cwd: project, env: environment });

  fs.copyFileSync(path.join(root, 'examples', 'quickstart.js'), path.join(project, 'quickstart.js'));
  const { stdout } = await run(process.execPath, ['quickstart.js'], { cwd: project, env: environment, timeout: 60000 });
  assert.match(stdout, /^snapshot \/.*: \d+ bytes$/m);
  assert.match(stdout, /^frame: \d+ bytes of JPEG$/m);
  assert.match(stdout, /^audio level: [\d.]+$/m);
  assert.match(stdout, /^screen locked: (true|false|null)$/m);
  const client = path.join(project, 'node_modules', 'mirelt-glimpse-client');
  assert.equal(require(path.join(client, 'schema.json')).$schema, 'https://json-schema.org/draft/2020-12/schema');

  // Each tarball is publishable, with its licence and README.
  for (const tarball of packed) {
    const { stdout: published } = await run('npm', ['publish', '--dry-run', '--offline', '--json', tarball], { env: environment });
    // npm 10 and later key the summary by the package's name.
    const parsed = JSON.parse(published);
    const summary = parsed.files ? parsed : Object.values(parsed)[0];
    const files = summary.files.map((file) => file.path);
    assert.ok(['LICENSE', 'README.md', 'package.json'].every((file) => files.includes(file)), files.join());
    const manifest = require(path.join(project, 'node_modules', summary.name, 'package.json'));
    assert.equal(manifest.license, 'MIT');
    assert.equal(manifest.private, undefined);
    assert.equal(fs.readFileSync(path.join(project, 'node_modules', summary.name, 'LICENSE'), 'utf8'),
      fs.readFileSync(path.join(root, 'LICENSE'), 'utf8'));
  }
});

test('npm pack of each package folder includes what the build published there', async () => {
  const listed = async (folder) => {
    const { stdout } = await run('npm', ['pack', '--dry-run', '--json'], { cwd: path.join(root, folder), env: environment });
    return JSON.parse(stdout)[0].files.map((file) => file.path).sort();
  };
  const platform = `${process.platform}-${process.arch}`;
  // Every desktop module the build made goes beside the helper.
  const modules = fs.readdirSync(path.join(buildDir, 'MireltGlimpseHelper'))
    .filter((file) => /^libmirelt-glimpse-.*\.so$/.test(file))
    .map((file) => `prebuilds/${platform}/${file}`);
  assert.ok(modules.includes(`prebuilds/${platform}/libmirelt-glimpse-x11.so`), modules.join());
  assert.deepEqual(await listed('mirelt-glimpse-client'),
    ['LICENSE', 'README.md', 'index.d.ts', 'index.js', 'package.json', ...modules,
      `prebuilds/${platform}/mirelt-glimpse-helper`, 'schema.json'].sort());
  assert.deepEqual((await listed('mirelt-window-material')).filter((file) => !file.startsWith('prebuilds/')),
    ['LICENSE', 'README.md', 'build/Release/mirelt_window_material.node', 'index.d.ts', 'index.js', 'package.json']);
});

test('cmake --install puts the helper in bin and both packages in lib/node_modules', async () => {
  const prefix = path.join(work, 'prefix');
  await run('cmake', ['--install', buildDir, '--prefix', prefix]);
  assert.ok(fs.statSync(path.join(prefix, 'bin', 'mirelt-glimpse-helper')).mode & 0o111);
  const script = `
    const glimpse = require(${JSON.stringify(path.join(prefix, 'lib', 'node_modules', 'mirelt-glimpse-client'))});
    const material = require(${JSON.stringify(path.join(prefix, 'lib', 'node_modules', 'mirelt-window-material'))});
    glimpse.checkPermissions().then((event) => console.log(JSON.stringify([glimpse.resolveHelperPath(), event, typeof material.readScreenLocked])));`;
  const { stdout } = await run(process.execPath, ['-e', script], { env: environment });
  const [helper, event, readScreenLocked] = JSON.parse(stdout);
  assert.equal(fs.realpathSync(helper), path.join(prefix, 'bin', 'mirelt-glimpse-helper'));
  assert.deepEqual(event, { type: 'permissions', inputMonitoring: 'granted', screenRecording: 'granted' });
  assert.equal(readScreenLocked, 'function');
  assert.ok(fs.existsSync(path.join(prefix, 'share', 'mirelt-glimpse', 'glimpse-helper.schema.json')));
});
