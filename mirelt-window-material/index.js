'use strict';

// A prebuilt module for this platform (prebuilds/<platform>-<arch>/, as packed for
// distribution) is loaded first; else the one that the CMake build publishes in build/Release.
// Inside an asar archive (a packaged Electron app) the module is the unpacked copy beside it.
const path = require('node:path');

const moduleName = 'mirelt_window_material.node';
const packageDir = __dirname.replace(/\.asar([\\/])/, '.asar.unpacked$1');
const candidates = [
  path.join(packageDir, 'prebuilds', `${process.platform}-${process.arch}`, moduleName),
  path.join(packageDir, 'build', 'Release', moduleName),
];

function load() {
  for (const candidate of candidates) {
    try {
      return require(candidate);
    } catch (error) {
      if (error.code !== 'MODULE_NOT_FOUND') throw error;
    }
  }
  throw new Error(
    `mirelt-window-material is not built: none of ${candidates.join(', ')} exists. ` +
      'Build the repository with CMake (see its README) to create it.',
  );
}

module.exports = load();
