'use strict';
// Receiving bodies (with the injected slowness and drops) and writing answers.
const crypto = require('crypto');
const fs = require('fs');

// What the service sends as User-Agent on its own calls to storage, so that they
// can be told from the clients' requests.
const SERVICE_AGENT = 'kestrum-dev-service';

// The service's own hops (storage's front to s3rver, its calls to storage, a test's
// control calls) run on abstract Unix sockets of this process, not on the loopback,
// which a test may slow down to stand for a client's uplink. Linux only; no file
// is left behind. Node binds an abstract name padded with NULs to the whole of
// sun_path where libcurl uses the name's own length, so each name fills it.
const SOCKET_PREFIX = `\0kestrum-dev-service-${process.pid}-${crypto.randomBytes(6).toString('hex')}-`;
const SUN_PATH_SIZE = 108;

function localSocket(name) {
  return `${SOCKET_PREFIX}${name}-`.padEnd(SUN_PATH_SIZE, '0');
}

class ClientGone extends Error {}

class TooLarge extends Error {}

// Reads the request body into memory (up to `limit` bytes), into `file`
// (created exclusively, 0600), or nowhere (`discard`), keeping the request log's
// `record.bodyBytes` at what has arrived so far. `action` is a fault action or null:
//   dropAfterBytes  - destroy the connection once that many body bytes arrived
//   rateBytesPerSec - read no faster than that
//   stallAfterBytes + stallMs - stop reading for a while once that many arrived
// Resolves { size, buffer } or { size, file }; rejects ClientGone or TooLarge.
function receiveBody(req, { action = null, limit = 1 << 20, file = null, discard = false, record = null } = {}) {
  const a = action || {};
  return new Promise((resolve, reject) => {
    let size = 0;
    let done = false;
    let holds = 0;
    let stalled = false;
    const chunks = [];
    const started = Date.now();
    const out = file ? fs.createWriteStream(file, { flags: 'wx', mode: 0o600 }) : null;

    const hold = () => { if (holds++ === 0) req.pause(); };
    const release = () => { if (--holds === 0 && !done) req.resume(); };
    const fail = err => {
      if (done) return;
      done = true;
      if (out) out.destroy();
      reject(err);
    };
    const drop = () => {
      fail(new ClientGone('connection dropped on purpose'));
      req.socket.destroy();
    };

    if (out) out.on('error', fail);
    req.on('aborted', () => fail(new ClientGone('client went away')));
    req.on('error', () => fail(new ClientGone('client went away')));
    req.on('close', () => { if (!req.complete) fail(new ClientGone('client went away')); });

    if (a.dropAfterBytes === 0) {
      drop();
      return;
    }
    req.on('data', chunk => {
      if (done) return;
      size += chunk.length;
      if (record) record.bodyBytes = size;
      if (a.dropAfterBytes !== undefined && size >= a.dropAfterBytes) {
        drop();
        return;
      }
      if (out) {
        if (!out.write(chunk)) {
          hold();
          out.once('drain', release);
        }
      } else if (!discard) {
        if (size > limit) {
          fail(new TooLarge('request body too large'));
          return;
        }
        chunks.push(chunk);
      }
      if (a.stallAfterBytes !== undefined && !stalled && size >= a.stallAfterBytes) {
        stalled = true;
        hold();
        setTimeout(release, a.stallMs || 0);
      }
      if (a.rateBytesPerSec > 0) {
        const due = started + (size * 1000) / a.rateBytesPerSec;
        const wait = due - Date.now();
        if (wait > 0) {
          hold();
          setTimeout(release, wait);
        }
      }
    });
    req.on('end', () => {
      if (done) return;
      if (!out) {
        done = true;
        resolve({ size, buffer: discard ? null : Buffer.concat(chunks, size) });
        return;
      }
      out.end(() => {
        if (done) return;
        done = true;
        resolve({ size, file });
      });
    });
  });
}

function sleep(ms) {
  return new Promise(resolve => setTimeout(resolve, ms));
}

function sendJson(res, status, value, headers = {}) {
  const body = Buffer.from(JSON.stringify(value));
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': body.length, ...headers });
  res.end(body);
}

function sendText(res, status, text, contentType = 'text/plain; charset=utf-8', headers = {}) {
  const body = Buffer.from(text, 'utf8');
  res.writeHead(status, { 'Content-Type': contentType, 'Content-Length': body.length, ...headers });
  res.end(body);
}

function xmlEscape(text) {
  return String(text).replace(/[<>&'"]/g, c => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;', "'": '&apos;', '"': '&quot;' })[c]);
}

function s3ErrorBody(code, message) {
  return '<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>' + xmlEscape(code) + '</Code><Message>' +
    xmlEscape(message) + '</Message><RequestId>0000000000000000</RequestId></Error>';
}

function sendS3Error(res, status, code, message) {
  sendText(res, status, s3ErrorBody(code, message), 'application/xml');
}

// Answers with a fault action's canned response; true when it did.
//   delayMs             - wait before answering (or before passing on)
//   dropBeforeResponse  - close the connection instead of answering
//   status (+ body | json | s3Error {code, message}, headers)
async function answerFault(res, action) {
  if (!action) return false;
  if (action.delayMs) await sleep(action.delayMs);
  if (action.dropBeforeResponse) {
    res.socket.destroy();
    return true;
  }
  if (!action.status) return false;
  const headers = action.headers || {};
  if (action.s3Error) {
    sendText(res, action.status, s3ErrorBody(action.s3Error.code || 'InjectedFault', action.s3Error.message ?? ''),
      'application/xml', headers);
  } else if (action.json !== undefined) {
    sendJson(res, action.status, action.json, headers);
  } else {
    sendText(res, action.status, action.body || '', action.contentType || 'text/plain; charset=utf-8', headers);
  }
  return true;
}

function isLoopback(address) {
  return /^(127\.|::ffff:127\.|::1$)/.test(address || '');
}

module.exports = {
  SERVICE_AGENT, localSocket, ClientGone, TooLarge, receiveBody, sleep, sendJson, sendText, sendS3Error, s3ErrorBody, answerFault, isLoopback,
};
