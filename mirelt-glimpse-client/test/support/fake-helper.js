#!/usr/bin/env node
'use strict';

// A helper that misbehaves as $FAKE_HELPER says, for the client's tests. It takes the helper's
// arguments, connects to --out like computer frames, and answers watch and shield commands.

const fs = require('node:fs');
const net = require('node:net');
const readline = require('node:readline');

const behaviour = process.env.FAKE_HELPER;
const argument = (flag) => process.argv[process.argv.indexOf(flag) + 1];
const write = (event) => process.stdout.write(`${typeof event === 'string' ? event : JSON.stringify(event)}\n`);
const crash = () => process.kill(process.pid, 'SIGSEGV');
const stayAlive = () => setInterval(() => {}, 1000);

function record(payload) {
  const header = Buffer.alloc(4);
  header.writeUInt32LE(payload.length);
  return Buffer.concat([header, payload]);
}

// Computer frames: ready, then frames as the behaviour says.
function frames() {
  const socket = net.connect(argument('--out'), () => {
    write({ type: 'ready' });
    if (behaviour === 'frames-burst') {
      // Ten frames at once, then nothing: a reader that comes late should get the tenth.
      for (let n = 1; n <= 10; n += 1) socket.write(record(Buffer.from(`frame ${n}`)));
    } else if (behaviour === 'frames-huge') {
      // A record announcing 4 GiB, followed by data that never ends.
      socket.write(Buffer.from([0xff, 0xff, 0xff, 0xff]));
      setInterval(() => socket.write(Buffer.alloc(1 << 16)), 1);
    } else {
      let n = 0;
      const timer = setInterval(() => {
        n += 1;
        socket.write(record(Buffer.from(`frame ${n}`)));
        if (behaviour === 'frames-crash' && n === 3) {
          // An error first: the crash, not the error, is why the stream ended.
          clearInterval(timer);
          write({ type: 'error', code: 'frame_encode_failed', message: 'A frame could not be encoded.', capturedAt: 'x' });
          socket.write(record(Buffer.from('last')), crash);
        }
      }, 10);
    }
  });
  socket.on('error', () => process.exit(1));
}

// Watch and shield: a reply per command, as the behaviour says.
function commands() {
  const lines = readline.createInterface({ input: process.stdin });
  if (behaviour !== 'never-ready') write({ type: 'ready' });
  lines.on('line', (line) => {
    const [command, id] = line.split(' ');
    if (behaviour === 'silent') return;
    if (command === 'capture-window') {
      write({ type: 'error', code: 'capture_failed', message: 'The window no longer exists.', capturedAt: 'x', id });
    } else if (command === 'list-windows' && behaviour === 'crash') {
      crash();
    } else if (command === 'list-windows') {
      if (behaviour === 'bad-lines') {
        for (const bad of ['null', '42', '[]', '"ready"', 'not json', '{"type":"exit"}', '{"type":"windows"}',
          '{"type":"error","code":"capture_failed"}']) write(bad);
      }
      if (behaviour === 'long-lines') {
        // An endless line, cut off at 24 MiB, then a reply written in small pieces.
        const piece = 'x'.repeat(1 << 16);
        for (let i = 0; i < 384; i += 1) process.stdout.write(piece);
        process.stdout.write('\n');
      }
      const title = behaviour === 'long-lines' ? 'é'.repeat(4 << 20) : 'notes';
      const reply = JSON.stringify({ type: 'windows', requestId: id,
        windows: [{ windowId: 7, appName: null, bundleIdentifier: null, windowTitle: title }] });
      for (let offset = 0; offset < reply.length; offset += 1000) process.stdout.write(reply.slice(offset, offset + 1000));
      process.stdout.write('\n');
    }
  });
  stayAlive();
}

if (process.env.FAKE_PID_FILE) fs.writeFileSync(process.env.FAKE_PID_FILE, String(process.pid));
if (behaviour === 'loader-failure') {
  process.stderr.write(`${process.argv[1]}: error while loading shared libraries: libmissing.so.3: ` +
    'cannot open shared object file: No such file or directory\nsecond line\n');
  process.exit(127);
} else if (process.argv.includes('--computer-frames')) {
  frames();
} else if (process.argv.includes('--audio-level')) {
  // Ten levels at once, then nothing.
  write({ type: 'ready' });
  for (let n = 1; n <= 10; n += 1) write({ type: 'audio-level', level: n / 10 });
  stayAlive();
} else {
  commands();
}
