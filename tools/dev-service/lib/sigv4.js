'use strict';
// Checks AWS Signature Version 4 on storage requests, as S3 does: s3rver itself
// accepts any V4 signature, so without this a client that altered a presigned
// URL or dropped a signed header would still pass.
const crypto = require('crypto');

const MAX_EXPIRES = 7 * 24 * 3600;

function rfc3986(text) {
  return encodeURIComponent(text).replace(/[!'()*]/g, c => '%' + c.charCodeAt(0).toString(16).toUpperCase());
}

function decodeComponent(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
}

// [[name, value]] in the order they stand, undecoded pieces dropped as invalid.
function parseQuery(raw) {
  const pairs = [];
  if (!raw) return pairs;
  for (const piece of raw.split('&')) {
    if (piece === '') continue;
    const eq = piece.indexOf('=');
    const name = decodeComponent(eq < 0 ? piece : piece.slice(0, eq));
    const value = decodeComponent(eq < 0 ? '' : piece.slice(eq + 1));
    if (name === null || value === null) return null;
    pairs.push([name, value]);
  }
  return pairs;
}

function hmac(key, text) {
  return crypto.createHmac('sha256', key).update(text, 'utf8').digest();
}

function sha256Hex(text) {
  return crypto.createHash('sha256').update(text, 'utf8').digest('hex');
}

function parseAmzDate(text) {
  const m = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/.exec(text || '');
  if (!m) return null;
  return new Date(Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]));
}

class SigV4Error extends Error {
  constructor(code, message, status = 403) {
    super(message);
    this.code = code;
    this.status = status;
  }
}

// Verifies the request; returns nothing or throws SigV4Error.
// credentials: { accessKeyId, secretAccessKey, region }
function verify(req, credentials, now = new Date()) {
  const qIndex = req.url.indexOf('?');
  const rawPath = qIndex < 0 ? req.url : req.url.slice(0, qIndex);
  const query = parseQuery(qIndex < 0 ? '' : req.url.slice(qIndex + 1));
  if (query === null) throw new SigV4Error('InvalidArgument', 'The query string is not valid.', 400);
  const q = new Map(query);
  const authHeader = req.headers['authorization'];
  const byQuery = q.has('X-Amz-Algorithm');

  if (byQuery && authHeader !== undefined) {
    throw new SigV4Error('InvalidArgument',
      'Only one auth mechanism allowed; only the X-Amz-Algorithm query parameter, Signature query string parameter or the Authorization header should be specified', 400);
  }
  if (!byQuery && authHeader === undefined) throw new SigV4Error('AccessDenied', 'Access Denied');

  let algorithm, credential, signedHeaders, signature, amzDate, payloadHash, expires;
  if (byQuery) {
    algorithm = q.get('X-Amz-Algorithm');
    credential = q.get('X-Amz-Credential');
    signedHeaders = q.get('X-Amz-SignedHeaders');
    signature = q.get('X-Amz-Signature');
    amzDate = q.get('X-Amz-Date');
    payloadHash = q.get('X-Amz-Content-Sha256') || 'UNSIGNED-PAYLOAD';
    expires = Number(q.get('X-Amz-Expires'));
    if (!Number.isInteger(expires) || expires < 1 || expires > MAX_EXPIRES) {
      throw new SigV4Error('AuthorizationQueryParametersError', 'X-Amz-Expires must be between 1 and 604800 seconds.', 400);
    }
  } else {
    const m = /^(\S+) Credential=([^,\s]+),\s*SignedHeaders=([^,\s]+),\s*Signature=([0-9a-f]+)$/.exec(authHeader);
    if (!m) throw new SigV4Error('AuthorizationHeaderMalformed', 'The authorization header is malformed.', 400);
    [, algorithm, credential, signedHeaders, signature] = m;
    amzDate = req.headers['x-amz-date'];
    payloadHash = req.headers['x-amz-content-sha256'];
    if (!payloadHash) throw new SigV4Error('InvalidRequest', 'Missing required header for this request: x-amz-content-sha256', 400);
    if (payloadHash.startsWith('STREAMING-')) {
      throw new SigV4Error('NotImplemented', 'Chunked (aws-chunked) payloads are not supported here.', 501);
    }
  }
  if (algorithm !== 'AWS4-HMAC-SHA256' || !credential || !signedHeaders || !signature) {
    throw new SigV4Error('AuthorizationQueryParametersError', 'Signature Version 4 parameters are missing.', 400);
  }
  const scope = credential.split('/');
  if (scope.length !== 5 || scope[4] !== 'aws4_request' || scope[3] !== 's3') {
    throw new SigV4Error('AuthorizationQueryParametersError', 'The credential scope is malformed.', 400);
  }
  const [accessKeyId, day, region] = scope;
  if (accessKeyId !== credentials.accessKeyId) {
    throw new SigV4Error('InvalidAccessKeyId', 'The AWS Access Key Id you provided does not exist in our records.');
  }
  const signedAt = parseAmzDate(amzDate);
  if (!signedAt || amzDate.slice(0, 8) !== day) {
    throw new SigV4Error('AuthorizationQueryParametersError', 'X-Amz-Date is missing or does not match the credential scope.', 400);
  }
  if (region !== credentials.region) {
    throw new SigV4Error('AuthorizationHeaderMalformed', `The region '${region}' is wrong; expecting '${credentials.region}'.`, 400);
  }
  if (byQuery && now.getTime() > signedAt.getTime() + expires * 1000) {
    throw new SigV4Error('AccessDenied', 'Request has expired');
  }

  const headerNames = signedHeaders.split(';');
  if (!headerNames.includes('host')) throw new SigV4Error('AccessDenied', 'The host header must be signed.');
  const canonicalHeaders = headerNames.map(name => {
    const value = req.headers[name];
    if (value === undefined) {
      throw new SigV4Error('AccessDenied', `There were headers present in the signature that the request did not send: ${name}`);
    }
    return `${name}:${String(value).trim().replace(/\s+/g, ' ')}\n`;
  }).join('');
  if (byQuery) {
    // S3 refuses x-amz-* headers that a presigned URL did not sign.
    for (const name of Object.keys(req.headers)) {
      if (name.startsWith('x-amz-') && !headerNames.includes(name)) {
        throw new SigV4Error('AccessDenied', `There were headers present in the request which were not signed: ${name}`);
      }
    }
  }
  const canonicalQuery = query
    .filter(([name]) => !(byQuery && name === 'X-Amz-Signature'))
    .map(([name, value]) => [rfc3986(name), rfc3986(value)])
    .sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0))
    .map(([name, value]) => `${name}=${value}`)
    .join('&');
  const canonicalRequest = [req.method, rawPath, canonicalQuery, canonicalHeaders, signedHeaders, payloadHash].join('\n');
  const stringToSign = ['AWS4-HMAC-SHA256', amzDate, scope.slice(1).join('/'), sha256Hex(canonicalRequest)].join('\n');
  let key = hmac('AWS4' + credentials.secretAccessKey, day);
  key = hmac(key, region);
  key = hmac(key, 's3');
  key = hmac(key, 'aws4_request');
  const expected = Buffer.from(hmac(key, stringToSign).toString('hex'));
  const given = Buffer.from(signature);
  if (expected.length !== given.length || !crypto.timingSafeEqual(expected, given)) {
    throw new SigV4Error('SignatureDoesNotMatch',
      'The request signature we calculated does not match the signature you provided. Check your key and signing method.');
  }
}

module.exports = { verify, parseQuery, SigV4Error };
