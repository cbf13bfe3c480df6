'use strict';
// As on Linux: neither window-server function exists.
require('./support/missing-window-server.js').testMissingWindowServer(null);
