#!/usr/bin/env node
// The demo's tour of every mode, through the client: node scripts/demo-tour.js HELPER WORK_DIR
// WORK_DIR is a private folder for snapshots, sockets and the demo application bundle.

'use strict';

const fs = require('node:fs');
const path = require('node:path');

const glimpse = require('../mirelt-glimpse-client');

const [helperPath, workDir] = process.argv.slice(2);
// The helper's permission registry is kept inside the work folder, not in the user's own.
const options = { helperPath, env: { XDG_DATA_HOME: path.join(workDir, 'data') } };
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const show = (event) => console.log(`   ${JSON.stringify(event)}`);

function step(title) {
  console.log(`\n== ${title}`);
}

// Runs one part of the tour; a mode this build lacks is reported and the tour goes on.
async function part(title, run) {
  step(title);
  try {
    await run();
  } catch (error) {
    if (error.code === 'mode_unavailable') console.log('   not available in this build');
    else console.log(`   failed: ${error.code ?? 'error'}: ${error.message}`);
  }
}

// A minimal application bundle for the permission setup modes.
function demoBundle() {
  const bundle = path.join(workDir, 'Glimpse Demo.app');
  fs.mkdirSync(path.join(bundle, 'Contents'), { recursive: true });
  fs.writeFileSync(path.join(bundle, 'Contents', 'Info.plist'),
    '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>' +
    '<key>CFBundleIdentifier</key><string>app.mirelt.glimpse-demo</string></dict></plist>\n');
  return bundle;
}

const bar = (level) => `[${'#'.repeat(Math.round(level * 40)).padEnd(40)}] ${level.toFixed(3)}`;

async function main() {
  let target = null;
  const appPath = demoBundle();

  await part('Permissions (check, then the setup check of a demo bundle)', async () => {
    const all = ['accessibility', 'inputMonitoring', 'screenRecording'];
    show(await glimpse.checkPermissions({ ...options, permissions: all }));
    show(await glimpse.preparePermissionSetup({ ...options, appPath, permissions: all }));
  });

  await part('Watch mode: the capturable windows, and a snapshot', async () => {
    const outputDir = path.join(workDir, 'snapshots');
    const watch = await glimpse.startWatch({ ...options, outputDir, excludedBundleId: 'app.mirelt.demo-host', externalTrigger: true });
    try {
      const windows = await watch.listWindows();
      for (const window of windows) {
        const where = window.bounds ? `  at ${window.bounds.x},${window.bounds.y} ${window.bounds.width}×${window.bounds.height}` : '';
        console.log(`   ${String(window.windowId).padStart(10)}  ${window.appName ?? '?'}: ${window.windowTitle ?? '(untitled)'}${where}`);
      }
      const wanted = process.env.GLIMPSE_DEMO_WINDOW;
      target = windows.find((w) => String(w.windowId) === wanted || w.windowTitle === wanted) ??
        windows.find((w) => w.windowTitle === 'Glimpse demo terminal') ?? windows[0];
      if (!target) throw new Error('there is no capturable window');
      const snapshot = await watch.captureWindow(target.windowId);
      console.log(`   snapshot of ${target.windowTitle}: ${snapshot.path} (${fs.statSync(snapshot.path).size} bytes)`);
    } finally {
      await watch.close();
    }
  });

  await part('Computer frames: two seconds of live JPEG frames', async () => {
    if (!target) throw new Error('no window to stream');
    const stream = await glimpse.streamFrames({ ...options, windowId: target.windowId, socketPath: path.join(workDir, 'frames.sock') });
    const started = Date.now();
    let count = 0;
    let bytes = 0;
    const stop = setTimeout(() => stream.stop(), 2000);
    for await (const jpeg of stream) {
      count += 1;
      bytes += jpeg.length;
    }
    clearTimeout(stop);
    const seconds = (Date.now() - started) / 1000;
    console.log(`   ${count} frames in ${seconds.toFixed(1)} s (${(count / seconds).toFixed(1)} per second), ${bytes} bytes`);
  });

  await part('Audio inputs, and the system audio level for three seconds', async () => {
    const devices = await glimpse.listAudioInputs(options);
    for (const device of devices) console.log(`   ${device.default ? '*' : ' '} ${device.id} (${device.name})`);
    const levels = await glimpse.audioLevels({ ...options, sources: ['system'] });
    const stop = setTimeout(() => levels.stop(), 3000);
    for await (const level of levels) process.stdout.write(`\r   ${bar(level)}`);
    clearTimeout(stop);
    process.stdout.write('\n');
  });

  await part('Shield: a click-through panel over the window for a moment', async () => {
    const shield = await glimpse.startShield(options);
    try {
      // The listing says where the window lies, in the points a shield takes.
      const frame = target?.bounds ?? { x: 100, y: 100, width: 400, height: 300 };
      console.log(`   over ${target?.bounds ? target.windowTitle ?? target.windowId : 'a fixed frame'}: ${JSON.stringify(frame)}`);
      show(await shield.engage('demo', frame, 'Mirelt is working here'));
      await sleep(1500);
      show(await shield.release('demo'));
    } finally {
      await shield.quit();
    }
  });

  await part('Escape monitor: armed for two seconds (press Escape or type to see it)', async () => {
    const monitor = await glimpse.startEscapeMonitor(options);
    monitor.on('escape', () => console.log('   Escape pressed'));
    monitor.on('physical-input', (event) => console.log(`   physical ${event.kind} input (event type ${event.eventType})`));
    // Listener errors (no input access); a missing mode is reported by the tour itself.
    monitor.on('helper-error', (event) => event.code !== 'mode_unavailable' && console.log(`   ${event.code}: ${event.message}`));
    try {
      show(await monitor.arm());
      await sleep(2000);
      show(await monitor.disarm());
    } finally {
      await monitor.close();
    }
  });

  await part('Held-input release', async () => {
    show(await glimpse.releaseHeldInput(options));
  });

  await part('Permission guide (screen recording)', async () => {
    const guide = await glimpse.permissionGuide({ ...options, pane: 'screen-recording', appPath, appName: 'Glimpse Demo' });
    const state = await Promise.race([guide.result, sleep(1500).then(() => guide.close())]);
    console.log(`   the guide ended: ${state}`);
  });

  step('Window material addon');
  const material = require('../mirelt-window-material');
  console.log(`   screen locked: ${material.readScreenLocked()}`);
  if (target) {
    const handle = Buffer.alloc(8);
    handle.writeBigUInt64LE(BigInt(target.windowId));
    console.log(`   background blur of the window: ${material.setBackgroundBlurRadius(handle, 30)}`);
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
