#!/usr/bin/env node
// A minimal host for mirelt-glimpse-helper in watch mode: starts the helper with
// --external-trigger, lists the capturable windows, snapshots one and prints every event and the
// PNG's path. No dependencies beyond Node.
//
//   node examples/host.js [--helper PATH] [--window TITLE-OR-ID] [--output-dir DIR]

'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

function parseArguments(argv) {
  const options = {
    helper: process.env.GLIMPSE_HELPER ||
      path.join(__dirname, '..', 'build', 'release', 'MireltGlimpseHelper', 'mirelt-glimpse-helper'),
    window: null,
    outputDir: null,
  };
  for (let i = 0; i < argv.length; i += 1) {
    const value = argv[i + 1];
    switch (argv[i]) {
      case '--helper': options.helper = value; i += 1; break;
      case '--window': options.window = value; i += 1; break;
      case '--output-dir': options.outputDir = value; i += 1; break;
      default:
        console.error(`unknown argument: ${argv[i]}`);
        process.exit(2);
    }
  }
  return options;
}

// Long data URLs (application icons) are shortened for the terminal.
function printable(event) {
  return JSON.stringify(event, (key, value) =>
    typeof value === 'string' && value.startsWith('data:') && value.length > 64
      ? `${value.slice(0, 40)}… (${value.length} characters)`
      : value);
}

function chooseWindow(windows, wanted) {
  if (wanted !== null) {
    return windows.find((w) => String(w.windowId) === wanted || w.windowTitle === wanted) || null;
  }
  return windows.find((w) => w.windowTitle) || windows[0] || null;
}

function main() {
  const options = parseArguments(process.argv.slice(2));
  if (!fs.existsSync(options.helper)) {
    console.error(`helper not found at ${options.helper}: build it first (scripts/demo does)`);
    process.exit(1);
  }
  const outputDir = options.outputDir || fs.mkdtempSync(path.join(os.tmpdir(), 'glimpse-demo-'));
  const args = ['--watch', '--output-dir', outputDir,
    '--excluded-bundle-id', 'app.mirelt.demo-host', '--external-trigger'];
  console.log(`$ ${options.helper} ${args.join(' ')}`);
  const helper = spawn(options.helper, args, { stdio: ['pipe', 'pipe', 'inherit'] });

  let finished = false;
  const finish = (status, message) => {
    if (finished) return;
    finished = true;
    if (message) console.log(message);
    helper.kill('SIGTERM');
    process.exitCode = status;
  };
  const send = (command) => {
    console.log(`> ${command}`);
    helper.stdin.write(`${command}\n`);
  };
  const timer = setTimeout(() => finish(1, 'no snapshot within 20 seconds'), 20000);
  helper.on('exit', (code, signal) => {
    clearTimeout(timer);
    if (!finished) finish(1, `helper ended early (status ${code}, signal ${signal})`);
  });

  readline.createInterface({ input: helper.stdout }).on('line', (line) => {
    let event;
    try {
      event = JSON.parse(line);
    } catch {
      console.log(`< (not JSON) ${line}`);
      return;
    }
    console.log(`< ${printable(event)}`);
    switch (event.type) {
      case 'ready':
        send('list-windows list-1');
        break;
      case 'windows': {
        const window = chooseWindow(event.windows, options.window);
        if (!window) {
          finish(1, 'no capturable window to snapshot');
          break;
        }
        console.log(`snapshotting window ${window.windowId} ` +
          `(${window.appName ?? 'unknown app'}: ${window.windowTitle ?? 'untitled'})`);
        send(`capture-window snap-1 ${window.windowId}`);
        break;
      }
      case 'captured': {
        const bytes = fs.statSync(event.path).size;
        clearTimeout(timer);
        finish(0, `snapshot written: ${event.path} (${bytes} bytes)`);
        break;
      }
      case 'error':
        clearTimeout(timer);
        finish(1, `the helper reported ${event.code}: ${event.message}`);
        break;
      default:
        break;
    }
  });
}

main();
