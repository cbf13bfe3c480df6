'use strict';

// The inspector as a host gets it: its folder and the client's packed with npm, both installed
// offline into an empty project, and started there by npx with the helper of the client package.

const assert = require('node:assert/strict');
const { execFile, spawn } = require('node:child_process');
const { once } = require('node:events');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { after, test } = require('node:test');
const { promisify } = require('node:util');

const { startDesktop } = require('../../mirelt-glimpse-client/test/support/desktop');

const root = path.join(__dirname, '..', '..');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'inspector-package-'));
const run = promisify(execFile);
after(() => fs.rmSync(work, { recursive: true, force: true }));

test('npx starts the inspector installed offline from the tarballs, and its page answers', async () => {
  const desktop = await startDesktop();
  // Nothing from this tree but the tarballs: no helper override, no module path, no registry.
  const environment = { ...process.env, ...desktop.env, npm_config_registry: 'http://127.0.0.1:9/', npm_config_cache: path.join(work, 'npm-cache') };
  delete environment.MIRELT_GLIMPSE_HELPER;
  delete environment.NODE_PATH;
  const tarballs = path.join(work, 'tarballs');
  fs.mkdirSync(tarballs);
  for (const folder of ['mirelt-glimpse-client', 'mirelt-glimpse-inspector']) {
    await run('npm', ['pack', '--silent', '--pack-destination', tarballs], { cwd: path.join(root, folder), env: environment });
  }
  const project = path.join(work, 'host');
  fs.mkdirSync(project);
  fs.writeFileSync(path.join(project, 'package.json'), JSON.stringify({ name: 'host', private: true }));
  const packed = fs.readdirSync(tarballs).map((name) => path.join(tarballs, name));
  await run('npm', ['install', '--offline', '--no-audit', '--no-fund', ...packed], { cwd: project, env: environment });

  // In a process group of its own, which gets the signal as a terminal's Ctrl-C would send it:
  // npm exec runs the command through a shell that does not pass a signal on.
  const inspector = spawn('npx', ['--offline', 'mirelt-glimpse-inspector'],
    { cwd: project, env: environment, stdio: ['ignore', 'pipe', 'inherit'], detached: true });
  try {
    let url = null;
    for await (const line of readline.createInterface({ input: inspector.stdout })) {
      url = /http:\/\/127\.0\.0\.1:\d+\/[\w-]+\//.exec(line)?.[0];
      if (url) break;
    }
    assert.ok(url, 'the inspector printed its address');
    const page = await fetch(url);
    assert.equal(page.status, 200);
    assert.match(await page.text(), /<title>mirelt-glimpse inspector<\/title>/);
    // The packaged helper answers the page's call.
    const permissions = await (await fetch(new URL('api/permissions', url))).json();
    assert.equal(permissions.type, 'permissions');
  } finally {
    const exited = once(inspector.stdout, 'close');
    process.kill(-inspector.pid, 'SIGINT');
    await exited;
  }
});
