'use strict';
// Only "CGSMainConnectionID" exists; "CGSSetWindowBackgroundBlurRadius" cannot be found.
require('./support/missing-window-server.js').testMissingWindowServer('FAKE_CONNECTION_ONLY_MODULE');
