#!/usr/bin/env bash
# What hostile or stalled helper output costs the JavaScript client: time and peak memory for
#   a 15 MiB event line arriving in pipe-sized pieces (read and parsed)
#   a 64 MiB line without end (skipped past the 16 MiB limit)
#   a frame record announcing 4 GiB (refused at its header)
#   2,000 frames of 200 KiB to a reader that reads none (only the newest is kept)
# Stand-in helpers (shell and Node scripts in the work folder) write the output.
# Usage: bench/client_input.sh (it runs the client of this checkout and needs no build)
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_setup client-input node
client=$(cd "$(dirname "${BASH_SOURCE[0]}")/../mirelt-glimpse-client" && pwd)

printf '#!/bin/sh\ncat "$1"\n' >"$work/cat-helper"
cat >"$work/frames-helper" <<'JS'
#!/usr/bin/env node
const socket = require('node:net').connect(process.argv[process.argv.indexOf('--out') + 1], () => {
  process.stdout.write('{"type":"ready"}\n');
  const header = Buffer.alloc(4);
  if (process.env.HUGE) return socket.write(Buffer.from([0xff, 0xff, 0xff, 0xff]));
  header.writeUInt32LE(200 * 1024);
  let sent = 0;
  const more = () => {
    while (sent < 2000 && socket.write(Buffer.concat([header, Buffer.alloc(200 * 1024, sent % 256)]))) sent += 1;
    if (sent < 2000) socket.once('drain', () => { sent += 1; more(); });
    else process.stderr.write('sent\n');
  };
  more();
});
setInterval(() => {}, 1000);
JS
chmod +x "$work/cat-helper" "$work/frames-helper"

python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
title = "x" * (15 * 1048576 - 200)
event = {"type": "windows", "requestId": "r1", "windows": [{"windowId": 1, "appName": None, "bundleIdentifier": None, "windowTitle": title}]}
with open(f"{work}/long-event.ndjson", "w") as out:
    out.write(json.dumps(event) + "\n")
with open(f"{work}/endless.ndjson", "w") as out:
    out.write("y" * (64 * 1048576) + "\n")
PY

# Each case in a Node process of its own, so that its peak memory is its own.
measure() {
  node - "$client" "$work" "$1" <<'JS'
const path = require('node:path');
const [client, work, name] = process.argv.slice(2);
const glimpse = require(client);
const started = process.hrtime.bigint();
const elapsed = () => `${(Number(process.hrtime.bigint() - started) / 1e6).toFixed(0)} ms`;
const peak = () => `peak RSS ${(process.resourceUsage().maxRSS / 1024).toFixed(0)} MiB`;
const framesHelper = path.join(work, 'frames-helper');

const cases = {
  async 'a 15 MiB event line'() {
    return lines('long-event.ndjson');
  },
  async 'a 64 MiB endless line'() {
    return lines('endless.ndjson');
  },
  async 'a 4 GiB frame announcement'() {
    const stream = await glimpse.streamFrames({ helperPath: framesHelper, env: { HUGE: '1' }, windowId: 1 });
    const error = await stream[Symbol.asyncIterator]().next().catch((failure) => failure);
    return `${error.code} after ${elapsed()}, ${peak()}`;
  },
  async '2,000 frames of 200 KiB to a stalled reader'() {
    const stream = await glimpse.streamFrames({ helperPath: framesHelper, windowId: 1 });
    while (!stream.helper.stderr.includes('sent') || stream.dropped < 1999) await new Promise((resolve) => setTimeout(resolve, 20));
    const took = elapsed();
    const { value } = await stream[Symbol.asyncIterator]().next();
    await stream.stop();
    return `${took}, ${stream.dropped} dropped, the newest kept (${value.length} bytes), ${peak()}`;
  },
};

async function lines(file) {
  const helper = new glimpse.HelperProcess([path.join(work, file)], { helperPath: path.join(work, 'cat-helper') });
  let events = 0;
  let skipped = 0;
  helper.on('event', () => { events += 1; });
  helper.on('protocol-error', () => { skipped += 1; });
  await helper.exited;
  return `${elapsed()}, ${events} events, ${skipped} skipped, ${peak()}`;
}

cases[name]().then((result) => console.log(`${name}: ${result}`));
JS
}

node -e 'console.log(`Node alone: peak RSS ${(process.resourceUsage().maxRSS / 1024).toFixed(0)} MiB`)'
measure 'a 15 MiB event line'
measure 'a 64 MiB endless line'
measure 'a 4 GiB frame announcement'
measure '2,000 frames of 200 KiB to a stalled reader'
