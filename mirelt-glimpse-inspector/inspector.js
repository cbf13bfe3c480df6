#!/usr/bin/env node
'use strict';

// mirelt-glimpse-inspector [--port PORT] [--helper PATH]
// Serves a page on 127.0.0.1 that shows what mirelt-glimpse-helper sees, and prints its address
// (which carries the page's secret token). Ctrl-C ends it and every helper it started.

const { resolveHelperPath } = require('mirelt-glimpse-client');

const { startInspector } = require('./lib/server');

const USAGE = 'usage: mirelt-glimpse-inspector [--port PORT] [--helper PATH]';

function parseArguments(args) {
  const options = { port: 0, helperOptions: {} };
  for (let index = 0; index < args.length; index += 2) {
    const [flag, value] = [args[index], args[index + 1]];
    if (flag === '--port' && /^\d{1,5}$/.test(value ?? '') && Number(value) <= 65535) options.port = Number(value);
    else if (flag === '--helper' && value) options.helperOptions.helperPath = value;
    else return null;
  }
  return options;
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  if (!options) {
    console.error(USAGE);
    process.exit(2);
  }
  // A missing helper is reported now rather than on the page's first call.
  resolveHelperPath(options.helperOptions.helperPath);
  const inspector = await startInspector(options);
  console.log(`mirelt-glimpse inspector: open ${inspector.url}`);
  console.log('Ctrl-C ends it.');
  let closing = null;
  const close = () => {
    closing ??= inspector.close().finally(() => process.exit(0));
  };
  process.on('SIGINT', close);
  process.on('SIGTERM', close);
}

main().catch((error) => {
  console.error(`mirelt-glimpse-inspector: ${error.code ? `${error.code}: ` : ''}${error.message}`);
  process.exit(1);
});
