'use strict';

// The linux-arm64 prebuilds (ctest --preset arm64): scripts/pack --arch arm64 packs them beside
// this machine's (after its smoke test of the arm64 helper under qemu-user), every binary of its
// own architecture; an arm64 Node under qemu-user installs the tarballs and loads its own; the
// README's runtime package table holds for them; and the unit tests pass on arm64 too (unsigned
// char, other alignment and atomics), built in the same tree and run under qemu-user, as do the
// checks of the libraries each binary links.

const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { promisify } = require('node:util');

const { startLoginManager, startSystemBus } = require('../../mirelt-window-material/test/support/desktop');

const root = path.join(__dirname, '..', '..');
const sysroot = path.join(root, 'build', 'sysroot-arm64');
const arm64Build = path.join(root, 'build', 'release-arm64');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'glimpse-arm64-'));
const tarballs = path.join(work, 'tarballs');
const run = promisify(execFile);
const host = `${process.platform}-${process.arch}`;
let stopBus;
let loginManager;

before(async () => {
  await run(path.join(root, 'scripts', 'pack'), ['--build-dir', process.env.GLIMPSE_BUILD_DIR, '--arch', 'arm64', tarballs],
    { maxBuffer: 64 * 1024 * 1024 });
  stopBus = await startSystemBus();
  loginManager = await startLoginManager();
});
after(() => {
  loginManager?.stop();
  stopBus?.();
  fs.rmSync(work, { recursive: true, force: true });
});

const tarball = (name) => path.join(tarballs, `${name}-0.1.0.tgz`);
const machine = async (file) => (await run('readelf', ['-h', file])).stdout.match(/Machine:\s+(.*)/)[1];

test('the client and the addon carry the same binaries for linux-arm64 as for this machine, each built for its own', async () => {
  const hostMachine = await machine(process.execPath);
  for (const name of ['mirelt-glimpse-client', 'mirelt-window-material']) {
    const unpacked = path.join(work, name);
    fs.mkdirSync(unpacked);
    await run('tar', ['-xzf', tarball(name), '-C', unpacked]);
    const prebuilds = path.join(unpacked, 'package', 'prebuilds');
    assert.deepEqual(fs.readdirSync(prebuilds).sort(), [host, 'linux-arm64'].sort());
    const files = fs.readdirSync(path.join(prebuilds, 'linux-arm64')).sort();
    assert.deepEqual(fs.readdirSync(path.join(prebuilds, host)).sort(), files);
    assert.ok(files.length > 0);
    for (const file of files) {
      assert.equal(await machine(path.join(prebuilds, 'linux-arm64', file)), 'AArch64', file);
      assert.equal(await machine(path.join(prebuilds, host, file)), hostMachine, file);
    }
  }
});

test('an arm64 Node installs the tarballs offline and loads the arm64 helper path and addon', async () => {
  const project = path.join(work, 'host');
  fs.mkdirSync(project);
  fs.writeFileSync(path.join(project, 'package.json'), JSON.stringify({ name: 'host', private: true }));
  await run('npm', ['install', '--offline', '--no-audit', '--no-fund', tarball('mirelt-glimpse-client'),
    tarball('mirelt-window-material')], { cwd: project, env: { ...process.env, npm_config_registry: 'http://127.0.0.1:9/' } });
  loginManager.addSession();
  loginManager.setLockedHint(true);
  const script = `
    const client = require('mirelt-glimpse-client');
    const material = require('mirelt-window-material');
    console.log(JSON.stringify([process.arch, client.resolveHelperPath(), material.readScreenLocked(),
      material.setBackgroundBlurRadius(Buffer.alloc(8), 30)]));`;
  const environment = { ...process.env };
  delete environment.MIRELT_GLIMPSE_HELPER;
  const { stdout } = await run('qemu-aarch64', ['-L', sysroot, path.join(sysroot, 'usr', 'bin', 'node'), '-e', script],
    { cwd: project, env: environment });
  const [arch, helper, locked, blurred] = JSON.parse(stdout);
  assert.equal(arch, 'arm64');
  assert.equal(helper, path.join(project, 'node_modules', 'mirelt-glimpse-client', 'prebuilds', 'linux-arm64', 'mirelt-glimpse-helper'));
  // The addon asked the login manager over the system bus, and looked for a window without a display.
  assert.equal(locked, true);
  assert.equal(blurred, false);
});

test('the README\'s runtime package table holds for the arm64 build', async () => {
  const { stdout } = await run(path.join(root, 'scripts', 'runtime-packages'),
    ['--sysroot', sysroot, arm64Build]);
  const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
  const block = readme.match(/<!-- runtime packages: scripts\/runtime-packages writes this table -->\n([\s\S]*?)<!-- end -->/)[1];
  const [rows, versions] = stdout.split('\n\n');
  assert.equal(block.split('\n\n')[0], rows);
  // The arm64 binaries need no newer glibc or libstdc++ than the README names.
  const needs = (text) => text.match(/glibc ([\d.]+) and libstdc\+\+ ([\d.]+)/).slice(1);
  const newer = (a, b) => a.localeCompare(b, 'en', { numeric: true }) > 0;
  needs(versions).forEach((version, index) => assert.ok(!newer(version, needs(block)[index]), versions));
});

test('the unit tests, and the checks of what each binary links, pass on arm64', async () => {
  const { stdout: targets } = await run('cmake', ['--build', arm64Build, '--target', 'help']);
  const unitTests = [...targets.matchAll(/^([a-z0-9_]+_tests):/gm)].map((match) => match[1]);
  assert.ok(unitTests.length > 0);
  await run('cmake', ['--build', arm64Build, '--target', ...unitTests], { maxBuffer: 64 * 1024 * 1024 });
  // The tree's ctest starts each test binary through qemu-user (its toolchain file's emulator).
  const jobs = process.env.CTEST_PARALLEL_LEVEL || String(os.availableParallelism());
  const { stdout } = await run('ctest', ['--test-dir', arm64Build, '-L', '^(unit|build)$', '-j', jobs, '--output-on-failure'],
    { maxBuffer: 64 * 1024 * 1024 }).catch((error) => assert.fail(error.stdout.split('\n').slice(-60).join('\n')));
  assert.match(stdout, /100% tests passed, 0 tests failed out of [1-9]/);
});
