// The app's use of the helper and the addon, free of Electron so that plain Node runs it too.
// Packaged, this file and both packages' JavaScript sit in resources/app.asar; the helper, its
// desktop modules and the addon's .node file sit in resources/app.asar.unpacked, where asarUnpack
// put them. The packages look there themselves: nothing here names a path.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const glimpse = require('mirelt-glimpse-client');
const material = require('mirelt-window-material');

/** Where the helper was found, what the permissions are, and whether the screen is locked. */
async function describeDesktop() {
  return {
    helperPath: glimpse.resolveHelperPath(),
    permissions: await glimpse.checkPermissions(),
    screenLocked: material.readScreenLocked(),
  };
}

/** The titles of the capturable windows, the app's own (by its window class) left out. */
async function windowTitles(excludedBundleId) {
  const outputDir = fs.mkdtempSync(path.join(os.tmpdir(), 'glimpse-'));
  const watch = await glimpse.startWatch({ outputDir, excludedBundleId, externalTrigger: true });
  try {
    return (await watch.listWindows()).map((window) => window.windowTitle);
  } finally {
    await watch.close();
    fs.rmSync(outputDir, { recursive: true, force: true });
  }
}

module.exports = { describeDesktop, windowTitles };
