'use strict';

// The Electron example's layout, without Electron: both tarballs installed into an app folder,
// the files its asarUnpack patterns name moved to resources/app.asar.unpacked and the rest left in
// resources/app.asar (a folder here, an archive in the packaged app), then the example's module
// run from there by plain Node. The packages must find the helper and the addon unpacked.

const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { promisify } = require('node:util');

const { startDesktop } = require('../../mirelt-glimpse-client/test/support/desktop');

const root = path.join(__dirname, '..', '..');
const example = path.join(root, 'examples', 'electron');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'glimpse-electron-'));
const run = promisify(execFile);
let desktop;

before(async () => {
  desktop = await startDesktop();
});
after(() => fs.rmSync(work, { recursive: true, force: true }));

// Moves every file under `app` that an asarUnpack pattern ("<folder>/**") names to `unpacked`.
function unpack(app, unpacked, patterns) {
  for (const pattern of patterns) {
    assert.match(pattern, /^[\w./-]+\/\*\*$/, 'patterns name whole folders');
    const folder = pattern.slice(0, -'/**'.length);
    assert.ok(fs.existsSync(path.join(app, folder)), `${folder} is in the app`);
    fs.mkdirSync(path.dirname(path.join(unpacked, folder)), { recursive: true });
    fs.renameSync(path.join(app, folder), path.join(unpacked, folder));
  }
}

test('a packaged app finds the helper and the addon in app.asar.unpacked', async () => {
  const tarballs = path.join(work, 'tarballs');
  await run(path.join(root, 'scripts', 'pack'), ['--build-dir', process.env.GLIMPSE_BUILD_DIR, tarballs]);
  const resources = path.join(work, 'resources');
  const app = path.join(resources, 'app.asar');
  fs.mkdirSync(app, { recursive: true });
  const manifest = JSON.parse(fs.readFileSync(path.join(example, 'package.json'), 'utf8'));
  fs.writeFileSync(path.join(app, 'package.json'), JSON.stringify({ name: manifest.name, private: true }));
  const environment = { ...process.env, ...desktop.env, npm_config_registry: 'http://127.0.0.1:9/', npm_config_cache: path.join(work, 'cache') };
  delete environment.MIRELT_GLIMPSE_HELPER;
  delete environment.NODE_PATH;
  await run('npm', ['install', '--offline', '--no-audit', '--no-fund',
    ...fs.readdirSync(tarballs).map((name) => path.join(tarballs, name))], { cwd: app, env: environment });
  fs.copyFileSync(path.join(example, 'glimpse.js'), path.join(app, 'glimpse.js'));
  unpack(app, path.join(resources, 'app.asar.unpacked'), manifest.build.asarUnpack);

  const script = `const glimpse = require(${JSON.stringify(path.join(app, 'glimpse.js'))});
    glimpse.describeDesktop()
    .then(async (desktop) => console.log(JSON.stringify({ ...desktop, windows: await glimpse.windowTitles('host') })))
    .catch((error) => { console.error(error.code, error.message); process.exitCode = 1; });`;
  const { stdout } = await run(process.execPath, ['-e', script], { cwd: resources, env: environment, timeout: 60000 });
  const described = JSON.parse(stdout);
  assert.equal(described.helperPath, path.join(resources, 'app.asar.unpacked', 'node_modules', 'mirelt-glimpse-client',
    'prebuilds', `${process.platform}-${process.arch}`, 'mirelt-glimpse-helper'));
  assert.deepEqual(described.permissions, { type: 'permissions', inputMonitoring: 'granted', screenRecording: 'granted' });
  assert.ok([true, false, null].includes(described.screenLocked));
  // The helper loaded its X11 module from beside it: it lists the desktop's terminal.
  assert.ok(described.windows.includes(desktop.windowTitle), stdout);
});
