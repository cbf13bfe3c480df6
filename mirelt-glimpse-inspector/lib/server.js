'use strict';

// The inspector's HTTP server on 127.0.0.1: the page, its JSON calls, the live messages as
// server-sent events, the frames as multipart/x-mixed-replace (each part one JPEG, which the
// browser's <img> decodes itself) and the newest snapshot as its PNG. Every address starts with
// the token (see guard.js); nothing about a request is logged.

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const { Desktop, InputError } = require('./desktop');
const { admit, createToken } = require('./guard');

const PAGE_DIR = path.join(__dirname, '..', 'page');
const PAGE_FILES = {
  '': ['index.html', 'text/html; charset=utf-8'],
  'inspector.js': ['inspector.js', 'text/javascript; charset=utf-8'],
  'inspector.css': ['inspector.css', 'text/css; charset=utf-8'],
};
const MAX_BODY = 16 * 1024;
const FRAME_BOUNDARY = 'mirelt-frame';
// A viewer that has not taken the last frame yet skips the new one: it always gets the newest.
const FRAME_BACKLOG = 1 << 20;

const COMMON_HEADERS = {
  'Cache-Control': 'no-store',
  'Referrer-Policy': 'no-referrer',
  'X-Content-Type-Options': 'nosniff',
  'Cross-Origin-Resource-Policy': 'same-origin',
  'Cross-Origin-Opener-Policy': 'same-origin',
  'Content-Security-Policy': "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; " +
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'",
};

function send(response, status, type, body) {
  response.writeHead(status, { ...COMMON_HEADERS, 'Content-Type': type, 'Content-Length': Buffer.byteLength(body) });
  response.end(body);
}

const sendJson = (response, status, value) => send(response, status, 'application/json', JSON.stringify(value));

function readJson(request) {
  return new Promise((resolve, reject) => {
    if (!/^application\/json\b/.test(request.headers['content-type'] ?? '')) {
      reject(new InputError('The body is JSON (Content-Type: application/json).'));
      return;
    }
    let text = '';
    request.setEncoding('utf8');
    request.on('data', (chunk) => {
      text += chunk;
      if (text.length > MAX_BODY) {
        reject(new InputError('The body is too large.'));
        request.destroy();
      }
    });
    request.on('end', () => {
      try {
        const value = text ? JSON.parse(text) : {};
        if (value === null || typeof value !== 'object' || Array.isArray(value)) throw new Error();
        resolve(value);
      } catch {
        reject(new InputError('The body is not a JSON object.'));
      }
    });
  });
}

// The page's calls: "METHOD path" → handler(body) resolving with the JSON answer.
function apiRoutes(desktop) {
  return new Map(Object.entries({
    'GET api/windows': async () => ({ windows: await desktop.listWindows() }),
    'GET api/permissions': () => desktop.permissions(),
    'GET api/audio-inputs': async () => ({ devices: await desktop.audioInputs() }),
    'POST api/snapshot': (body) => desktop.takeSnapshot(body.windowId),
    'POST api/audio/start': (body) => desktop.startAudio(body.inputDevice),
    'POST api/audio/stop': async () => desktop.stopAudio().then(() => ({})),
    'POST api/shield/engage': (body) => desktop.engageShield(body.frame, body.label),
    'POST api/shield/release': (body) => desktop.releaseShield(body.id),
    'POST api/shield/release-all': async () => desktop.releaseAllShields().then(() => ({})),
    'POST api/escape/arm': () => desktop.setArmed(true),
    'POST api/escape/disarm': () => desktop.setArmed(false),
  }));
}

async function answerApi(handler, request, response) {
  try {
    const body = request.method === 'POST' ? await readJson(request) : {};
    sendJson(response, 200, await handler(body));
  } catch (error) {
    if (error instanceof InputError) sendJson(response, 400, { error: { code: 'invalid_request', message: error.message } });
    else sendJson(response, 502, { error: { code: error.code ?? 'error', message: error.message } });
  }
}

const windowNumber = (text) => (/^\d{1,10}$/.test(text ?? '') ? Number(text) : NaN);

function streamMessages(desktop, response) {
  response.writeHead(200, { ...COMMON_HEADERS, 'Content-Type': 'text/event-stream' });
  response.write(': live\n\n');
  const forward = (message) => response.write(`data: ${JSON.stringify(message)}\n\n`);
  desktop.on('message', forward);
  response.on('close', () => desktop.off('message', forward));
}

async function streamFrames(desktop, windowId, response) {
  let frames;
  try {
    frames = await desktop.streamFrames(windowId, (jpeg) => {
      if (!response.headersSent || response.writableLength > FRAME_BACKLOG) return;
      response.write(`--${FRAME_BOUNDARY}\r\nContent-Type: image/jpeg\r\nContent-Length: ${jpeg.length}\r\n\r\n`);
      response.write(jpeg);
      response.write('\r\n');
    });
  } catch (error) {
    send(response, error instanceof InputError ? 400 : 502, 'text/plain; charset=utf-8', `${error.code ?? 'error'}: ${error.message}\n`);
    return;
  }
  if (response.destroyed) {
    frames.stop();
    return;
  }
  response.writeHead(200, { ...COMMON_HEADERS, 'Content-Type': `multipart/x-mixed-replace; boundary=${FRAME_BOUNDARY}` });
  response.on('close', () => frames.stop());
  frames.ended.then(() => response.end());
}

function sendSnapshot(desktop, name, response) {
  const file = desktop.snapshotFile(name);
  fs.readFile(file ?? '', (error, png) => {
    if (error) send(response, 404, 'text/plain; charset=utf-8', 'No such snapshot.\n');
    else send(response, 200, 'image/png', png);
  });
}

/**
 * Serves the inspector on 127.0.0.1:`port` (0: a free port). Resolves with { url, port, close() };
 * `url` carries the token.
 */
async function startInspector({ port = 0, helperOptions = {} } = {}) {
  const token = createToken();
  const pages = new Map(Object.entries(PAGE_FILES).map(([route, [file, type]]) =>
    [route, { type, body: fs.readFileSync(path.join(PAGE_DIR, file)) }]));
  const desktop = new Desktop(helperOptions);
  const routes = apiRoutes(desktop);
  let listening = 0;

  const server = http.createServer((request, response) => {
    const verdict = admit(request, { port: listening, token });
    if (verdict.refusal) {
      send(response, 403, 'text/plain; charset=utf-8', `Forbidden: ${verdict.refusal}\n`);
      return;
    }
    const { path: route, searchParams } = verdict;
    if (route === null) {
      response.writeHead(308, { ...COMMON_HEADERS, Location: `/${token}/` });
      response.end();
      return;
    }
    const handler = routes.get(`${request.method} ${route}`);
    if (handler) return answerApi(handler, request, response);
    if (request.method !== 'GET') return send(response, 405, 'text/plain; charset=utf-8', 'Method not allowed.\n');
    const page = pages.get(route);
    if (page) return send(response, 200, page.type, page.body);
    if (route === 'events') return streamMessages(desktop, response);
    if (route === 'frames') return streamFrames(desktop, windowNumber(searchParams.get('window')), response);
    const snapshot = /^snapshots\/(glimpse-[A-Za-z0-9_-]+\.png)$/.exec(route);
    if (snapshot) return sendSnapshot(desktop, snapshot[1], response);
    return send(response, 404, 'text/plain; charset=utf-8', 'Not found.\n');
  });

  try {
    await new Promise((resolve, reject) => server.once('error', reject).listen(port, '127.0.0.1', resolve));
  } catch (error) {
    await desktop.close();
    throw error;
  }
  listening = server.address().port;
  return {
    url: `http://127.0.0.1:${listening}/${token}/`,
    port: listening,
    async close() {
      server.close();
      server.closeAllConnections();
      await desktop.close();
    },
  };
}

module.exports = { startInspector };
