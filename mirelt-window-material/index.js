'use strict';

// The CMake build publishes the compiled module at this path inside the package.
const modulePath = require('node:path').join(__dirname, 'build', 'Release', 'mirelt_window_material.node');

try {
  module.exports = require(modulePath);
} catch (error) {
  if (error.code !== 'MODULE_NOT_FOUND') throw error;
  throw new Error(
    `mirelt-window-material is not built: ${modulePath} is missing. ` +
      'Build the repository with CMake (see its README) to create it.',
    { cause: error },
  );
}
