// A host in a few lines: list windows, snapshot one, stream it, read audio levels.
// npm install mirelt-glimpse-client-0.1.0.tgz mirelt-window-material-0.1.0.tgz
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const glimpse = require('mirelt-glimpse-client');
const material = require('mirelt-window-material');

async function main() {
  const outputDir = fs.mkdtempSync(path.join(os.tmpdir(), 'snapshots-'));
  const watch = await glimpse.startWatch({ outputDir, excludedBundleId: 'my.host', externalTrigger: true });
  const windows = await watch.listWindows();
  console.log(`${windows.length} windows:`, windows.map((w) => w.windowTitle));
  const [first] = windows;
  const snapshot = await watch.captureWindow(first.windowId);
  console.log(`snapshot ${snapshot.path}: ${fs.statSync(snapshot.path).size} bytes`);
  await watch.close();

  const frames = await glimpse.streamFrames({ windowId: first.windowId });
  for await (const jpeg of frames) {
    console.log(`frame: ${jpeg.length} bytes of JPEG`);
    break;
  }
  await frames.stop();

  const levels = await glimpse.audioLevels({ sources: ['system'] });
  for await (const level of levels) {
    console.log(`audio level: ${level}`); // every 33 ms while there is sound
    break;
  }
  await levels.stop();

  console.log('screen locked:', material.readScreenLocked());
  fs.rmSync(outputDir, { recursive: true });
}

main().catch((error) => {
  console.error(`${error.code}: ${error.message}`);
  process.exitCode = 1;
});
