'use strict';

// Which requests the inspector answers. It shows the screen, so only this machine's browser, on
// the page it served, with the secret token as the first path segment, gets anything:
// - the Host header must name the loopback address and the inspector's port, which defeats DNS
//   rebinding (a foreign name resolving to 127.0.0.1);
// - a request that a page of another origin makes (Origin, or Sec-Fetch-Site "cross-site" or
//   "same-site") is refused, so other sites can neither read nor post;
// - the token is compared in constant time.

const crypto = require('node:crypto');

function createToken() {
  return crypto.randomBytes(24).toString('base64url');
}

function sameSecret(given, token) {
  const a = Buffer.from(given);
  const b = Buffer.from(token);
  return a.length === b.length && crypto.timingSafeEqual(a, b);
}

/**
 * Checks one request; returns { path, searchParams } (the path after the token, "" for the page) or
 * { refusal } (a sentence saying why, without the token).
 */
function admit(request, { port, token }) {
  const hosts = [`127.0.0.1:${port}`, `localhost:${port}`];
  const host = request.headers.host;
  if (!hosts.includes(host)) return { refusal: 'This inspector answers only on its loopback address.' };
  const origin = request.headers.origin;
  const site = request.headers['sec-fetch-site'];
  if ((origin !== undefined && origin !== `http://${host}`) || (site !== undefined && !['same-origin', 'none'].includes(site))) {
    return { refusal: 'Requests from other sites are refused.' };
  }
  let url;
  try {
    url = new URL(request.url, `http://${host}`);
  } catch {
    return { refusal: 'The address is not valid.' };
  }
  const [, given, ...rest] = url.pathname.split('/');
  if (!given || !sameSecret(given, token)) return { refusal: 'The token is missing or wrong.' };
  // No slash after the token (null) is answered with a redirect, so that the page's relative
  // addresses keep the token.
  return { path: rest.length === 0 ? null : rest.join('/'), searchParams: url.searchParams };
}

module.exports = { admit, createToken };
