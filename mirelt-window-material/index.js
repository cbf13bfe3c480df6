'use strict';

// A prebuilt module for this platform (prebuilds/<platform>-<arch>/, as packed for
// distribution) is loaded first; else the one that the CMake build publishes in build/Release.
const path = require('node:path');

const moduleName = 'mirelt_window_material.node';
const candidates = [
  path.join(__dirname, 'prebuilds', `${process.platform}-${process.arch}`, moduleName),
  path.join(__dirname, 'build', 'Release', moduleName),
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
