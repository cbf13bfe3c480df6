// The frame socket with nothing but Node: node frames-socket.js WINDOW_ID
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const helper = process.env.MIRELT_GLIMPSE_HELPER || 'mirelt-glimpse-helper';
const windowId = Number(process.argv[2]);
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'frames-'));
const socketPath = path.join(folder, 'frames.sock');
let child;
let count = 0;

function showFrame(jpeg) {
  count += 1;
  console.log(`frame ${count}: ${jpeg.length} bytes`);
  child.kill('SIGTERM'); // one frame is enough here
}

const server = net.createServer((socket) => {
  let pending = Buffer.alloc(0);
  socket.on('data', (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    while (pending.length >= 4 && pending.length >= 4 + pending.readUInt32LE(0)) {
      const length = pending.readUInt32LE(0);
      showFrame(pending.subarray(4, 4 + length)); // one JPEG
      pending = pending.subarray(4 + length);
    }
  });
}).listen(socketPath, () => {
  child = spawn(helper, ['--computer-frames', '--window-id', String(windowId), '--out', socketPath],
    { stdio: ['ignore', 'inherit', 'inherit'] });
  child.on('exit', (code) => {
    console.log(`helper exited with status ${code}`);
    server.close();
    fs.rmSync(folder, { recursive: true });
  });
});
