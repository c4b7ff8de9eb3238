'use strict';
// S3-compatible storage: s3rver on a socket of this process, and in front of it
// the storage endpoint that presigned URLs point at. The front checks
// signatures, applies injected faults, receives each PUT body completely
// before s3rver sees it (so a dropped upload never leaves a partial object),
// and fills in what s3rver 3 lacks: AbortMultipartUpload and the part checks
// of CompleteMultipartUpload.
const crypto = require('crypto');
const fs = require('fs');
const fsp = require('fs/promises');
const http = require('http');
const path = require('path');
const S3rver = require('s3rver');
const {
  S3Client, PutObjectCommand, UploadPartCommand, CreateMultipartUploadCommand,
  CompleteMultipartUploadCommand, AbortMultipartUploadCommand,
} = require('@aws-sdk/client-s3');
const { getSignedUrl } = require('@aws-sdk/s3-request-presigner');

const sigv4 = require('./sigv4');
const { splitUrl } = require('./faults');
const { SERVICE_AGENT, localSocket, ClientGone, receiveBody, sendS3Error, answerFault, sendText } = require('./http_util');

const PRESIGN_SECONDS = 3600;
const XML_LIMIT = 16 << 20;

// s3rver keeps each object in a file named after its key: a "." or ".."
// segment would lead outside its folder.
function safeKey(key) {
  return typeof key === 'string' && key.length > 0 && key.length <= 1024 && !key.includes('\0') &&
    !key.split('/').some(piece => piece === '.' || piece === '..');
}

// Listens on a free loopback port (resolves it) or on a socket path.
function listen(server, socketPath = null) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    if (socketPath) server.listen(socketPath, resolve);
    else server.listen(0, '127.0.0.1', () => resolve(server.address().port));
  });
}

function xmlUnescape(text) {
  return text.replace(/&(quot|amp|lt|gt|apos|#34);/g, (_, e) => ({ quot: '"', amp: '&', lt: '<', gt: '>', apos: "'", '#34': '"' })[e]);
}

function xmlTag(xml, tag) {
  const m = new RegExp(`<${tag}>([\\s\\S]*?)</${tag}>`).exec(xml);
  return m ? xmlUnescape(m[1]) : null;
}

// One of the service's own requests to the storage endpoint, made on the front's
// socket (the URL, which a signature covers, stays the endpoint's); resolves
// { status, headers, body }.
function send(method, url, headers, body) {
  return new Promise((resolve, reject) => {
    const options = { method, socketPath: localSocket('storage'), headers: { 'User-Agent': SERVICE_AGENT, ...headers } };
    const req = http.request(url, options, res => {
      const chunks = [];
      res.on('data', c => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      res.on('error', reject);
    });
    req.on('error', reject);
    if (body && typeof body.pipe === 'function') {
      body.on('error', err => req.destroy(err));
      body.pipe(req);
    } else {
      req.end(body);
    }
  });
}

class Storage {
  constructor({ dataDir, bucket, credentials, faults, log, minPartSize, sink }) {
    this.dataDir = dataDir;
    this.objectsDir = path.join(dataDir, 'objects');
    this.spoolDir = path.join(dataDir, 'spool');
    this.bucket = bucket;
    this.credentials = credentials;
    this.faults = faults;
    this.log = log;
    this.minPartSize = minPartSize;
    this.sink = sink;
    this.spoolSeq = 0;
  }

  async start() {
    await fsp.mkdir(this.objectsDir, { recursive: true });
    await fsp.mkdir(this.spoolDir, { recursive: true, mode: 0o700 });
    this.s3rver = new S3rver({
      port: localSocket('s3rver'),  // s3rver passes it on to listen(), which takes a socket path there
      silent: true,
      directory: this.objectsDir,
      configureBuckets: [{ name: this.bucket }],
    });
    await this.s3rver.run();
    this.s3rver.httpServer.requestTimeout = 0;

    // The front: on the loopback for clients, on a socket for the service's own calls.
    const front = () => {
      const server = http.createServer((req, res) => {
        this.handle(req, res).catch(err => {
          if (!res.headersSent && !res.destroyed) sendS3Error(res, 500, 'InternalError', String(err.message || err));
          else res.destroy();
        });
      });
      server.keepAliveTimeout = 30000;
      server.requestTimeout = 0;  // a slow upload may take longer than Node's 5 minutes
      return server;
    };
    this.server = front();
    this.ownServer = front();
    const port = await listen(this.server);
    await listen(this.ownServer, localSocket('storage'));
    this.endpoint = `http://127.0.0.1:${port}`;
    this.client = new S3Client({
      region: this.credentials.region,
      endpoint: this.endpoint,
      forcePathStyle: true,
      credentials: { accessKeyId: this.credentials.accessKeyId, secretAccessKey: this.credentials.secretAccessKey },
      // Presigned URLs must not carry a checksum of an empty body.
      requestChecksumCalculation: 'WHEN_REQUIRED',
      responseChecksumValidation: 'WHEN_REQUIRED',
    });
  }

  async stop() {
    for (const server of [this.server, this.ownServer]) {
      if (!server) continue;
      server.closeAllConnections();
      await new Promise(resolve => server.close(resolve));
    }
    if (this.s3rver && this.s3rver.httpServer) {
      this.s3rver.httpServer.closeAllConnections();
      await this.s3rver.close();
    }
    if (this.client) this.client.destroy();
  }

  // --- presigning (the service's side) ---

  presignPut(key, contentType, acl) {
    const signable = new Set(['content-type']);
    const input = { Bucket: this.bucket, Key: key, ContentType: contentType };
    if (acl) {
      input.ACL = acl;
      signable.add('x-amz-acl');
    }
    return getSignedUrl(this.client, new PutObjectCommand(input), {
      expiresIn: PRESIGN_SECONDS,
      signableHeaders: signable,
      unhoistableHeaders: new Set(['x-amz-acl']),
    });
  }

  presignPart(key, uploadId, partNumber) {
    return getSignedUrl(this.client,
      new UploadPartCommand({ Bucket: this.bucket, Key: key, UploadId: uploadId, PartNumber: partNumber }),
      { expiresIn: PRESIGN_SECONDS });
  }

  async createMultipart(key, contentType) {
    const url = await getSignedUrl(this.client,
      new CreateMultipartUploadCommand({ Bucket: this.bucket, Key: key, ContentType: contentType }),
      { expiresIn: PRESIGN_SECONDS, signableHeaders: new Set(['content-type']) });
    const answer = await send('POST', url, { 'Content-Type': contentType }, '');
    const text = answer.body.toString('utf8');
    const uploadId = answer.status === 200 ? xmlTag(text, 'UploadId') : null;
    if (!uploadId) throw new Error(`storage refused the multipart upload: ${xmlTag(text, 'Message') || answer.status}`);
    return uploadId;
  }

  // parts: [{ PartNumber, ETag }] as the client sent them. Resolves { ok, status, code, message }.
  async completeMultipart(key, uploadId, parts) {
    const url = await getSignedUrl(this.client,
      new CompleteMultipartUploadCommand({ Bucket: this.bucket, Key: key, UploadId: uploadId }),
      { expiresIn: PRESIGN_SECONDS });
    const esc = s => String(s).replace(/[<>&"']/g, c => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;', '"': '&quot;', "'": '&apos;' })[c]);
    const xml = '<CompleteMultipartUpload>' +
      parts.map(p => `<Part><PartNumber>${p.PartNumber}</PartNumber><ETag>${esc(p.ETag)}</ETag></Part>`).join('') +
      '</CompleteMultipartUpload>';
    const answer = await send('POST', url, { 'Content-Type': 'application/xml' }, xml);
    const text = answer.body.toString('utf8');
    const failed = answer.status !== 200 || text.includes('<Error>');
    return { ok: !failed, status: answer.status, code: xmlTag(text, 'Code'), message: xmlTag(text, 'Message') };
  }

  async abortMultipart(key, uploadId) {
    const url = await getSignedUrl(this.client,
      new AbortMultipartUploadCommand({ Bucket: this.bucket, Key: key, UploadId: uploadId }),
      { expiresIn: PRESIGN_SECONDS });
    const answer = await send('DELETE', url, {}, '');
    return answer.status;
  }

  // Stores bytes [start, end) of a local file under key, through a presigned PUT.
  async putFile(key, contentType, file, start, end) {
    const url = await this.presignPut(key, contentType, null);
    const length = end - start;
    const body = length > 0 ? fs.createReadStream(file, { start, end: end - 1 }) : '';
    const answer = await send('PUT', url, { 'Content-Type': contentType, 'Content-Length': String(length) }, body);
    if (answer.status !== 200) {
      throw new Error(`storage refused the file: ${xmlTag(answer.body.toString('utf8'), 'Message') || answer.status}`);
    }
  }

  // --- reading back (the control API's side) ---

  async objectInfo(key) {
    if (!safeKey(key)) return null;
    try {
      const meta = await this.s3rver.store.getMetadata(this.bucket, key);
      return { size: Number(meta['content-length']), etag: meta.etag, contentType: meta['content-type'] || null };
    } catch (err) {
      if (err.code === 'ENOENT') return null;
      throw err;
    }
  }

  async listObjects(withHash) {
    const { objects } = await this.s3rver.store.listObjects(this.bucket, {});
    const result = [];
    for (const object of objects) {
      const meta = object.metadata;
      const entry = {
        key: object.key,
        size: Number(meta['content-length']),
        etag: meta.etag,
        contentType: meta['content-type'] || null,
      };
      if (withHash) entry.sha256 = await this.hashObject(object.key);
      result.push(entry);
    }
    return result;
  }

  objectPath(key) {
    if (!safeKey(key)) throw new Error('not a valid key');
    return this.s3rver.store.getResourcePath(this.bucket, key, 'object');
  }

  hashObject(key) {
    return new Promise((resolve, reject) => {
      const hash = crypto.createHash('sha256');
      fs.createReadStream(this.objectPath(key))
        .on('error', reject)
        .on('data', c => hash.update(c))
        .on('end', () => resolve(hash.digest('hex')));
    });
  }

  uploadDir(uploadId) {
    return path.join(this.s3rver.store.getResourcePath(this.bucket, undefined, 'uploads'), uploadId);
  }

  // Multipart uploads that storage still holds (neither completed nor aborted).
  async openUploads() {
    const dir = this.s3rver.store.getResourcePath(this.bucket, undefined, 'uploads');
    try {
      return (await fsp.readdir(dir)).sort();
    } catch (err) {
      if (err.code === 'ENOENT') return [];
      throw err;
    }
  }

  // --- the storage endpoint ---

  async handle(req, res) {
    const record = this.log.start('storage', req);
    res.on('finish', () => { record.status = res.statusCode; });
    res.on('close', () => { if (record.status === null) record.status = 'dropped'; });

    try {
      sigv4.verify(req, this.credentials);
    } catch (err) {
      if (!(err instanceof sigv4.SigV4Error)) throw err;
      await receiveBody(req, { discard: true }).catch(() => null);
      sendS3Error(res, err.status, err.code, err.message);
      return;
    }

    const { path: urlPath, query } = splitUrl(req.url);
    let decodedPath = null;
    try {
      decodedPath = decodeURIComponent(urlPath);
    } catch {
      // refused below
    }
    if (decodedPath === null || (decodedPath !== '/' && !safeKey(decodedPath.slice(1)))) {
      await receiveBody(req, { discard: true }).catch(() => null);
      sendS3Error(res, 400, 'InvalidArgument', 'The key is not valid here.');
      return;
    }

    const action = this.faults.take('storage', req);
    record.fault = action !== null;
    const params = new Map(query);
    const isPut = req.method === 'PUT';
    const spool = isPut && !this.sink ? path.join(this.spoolDir, `${process.pid}-${++this.spoolSeq}.body`) : null;
    let body;
    try {
      body = await receiveBody(req, { action, limit: XML_LIMIT, file: spool, discard: isPut && this.sink, record });
    } catch (err) {
      if (spool) await fsp.rm(spool, { force: true });
      if (err instanceof ClientGone) return;
      sendS3Error(res, 400, 'EntityTooLarge', 'Your proposed upload exceeds the maximum allowed size');
      return;
    }
    record.bodyBytes = body.size;
    try {
      if (await answerFault(res, action)) return;
      if (this.sink) return this.answerSink(req, res, params);
      if (req.method === 'DELETE' && params.has('uploadId')) return await this.abort(res, urlPath, params.get('uploadId'));
      // s3rver would take a part for any upload id and so revive an aborted upload.
      if (req.method === 'PUT' && params.has('uploadId') && await this.uploadKey(params.get('uploadId')) !== this.keyOf(urlPath)) {
        return sendS3Error(res, 404, 'NoSuchUpload', 'The specified upload does not exist.');
      }
      if (req.method === 'POST' && params.has('uploadId')) {
        const problem = await this.checkCompletion(urlPath, params.get('uploadId'), body.buffer.toString('utf8'));
        if (problem) return sendS3Error(res, problem.status, problem.code, problem.message);
      }
      await this.forward(req, res, urlPath, query, body, action);
    } finally {
      if (spool) await fsp.rm(spool, { force: true });
    }
  }

  keyOf(urlPath) {
    const prefix = `/${this.bucket}/`;
    if (!urlPath.startsWith(prefix)) return null;
    try {
      return decodeURIComponent(urlPath.slice(prefix.length));
    } catch {
      return null;
    }
  }

  async uploadKey(uploadId) {
    if (!/^[0-9a-f]+$/.test(uploadId)) return null;
    try {
      return await fsp.readFile(path.join(this.uploadDir(uploadId), 'key'), 'utf8');
    } catch {
      return null;
    }
  }

  async abort(res, urlPath, uploadId) {
    const key = await this.uploadKey(uploadId);
    if (key === null || key !== this.keyOf(urlPath)) {
      return sendS3Error(res, 404, 'NoSuchUpload', 'The specified upload does not exist.');
    }
    await fsp.rm(this.uploadDir(uploadId), { recursive: true, force: true });
    res.writeHead(204);
    res.end();
  }

  // What S3 refuses in CompleteMultipartUpload and s3rver 3 does not check.
  async checkCompletion(urlPath, uploadId, xml) {
    const key = await this.uploadKey(uploadId);
    if (key === null || key !== this.keyOf(urlPath)) {
      return { status: 404, code: 'NoSuchUpload', message: 'The specified upload does not exist.' };
    }
    const parts = [...xml.matchAll(/<Part>([\s\S]*?)<\/Part>/g)].map(m => ({
      number: Number(xmlTag(m[1], 'PartNumber')),
      etag: (xmlTag(m[1], 'ETag') || '').replace(/"/g, ''),
    }));
    const malformed = { status: 400, code: 'MalformedXML', message: 'The XML you provided was not well-formed or did not validate against our published schema.' };
    if (parts.length === 0) return malformed;
    let previous = 0;
    for (const [index, part] of parts.entries()) {
      if (!Number.isInteger(part.number) || part.number < 1 || part.number > 10000) return malformed;
      if (part.number <= previous) {
        return { status: 400, code: 'InvalidPartOrder', message: 'The list of parts was not in ascending order. The parts list must be specified in order by part number.' };
      }
      previous = part.number;
      const file = path.join(this.uploadDir(uploadId), String(part.number));
      let stored, size;
      try {
        stored = await fsp.readFile(`${file}.md5`, 'utf8');
        size = (await fsp.stat(file)).size;
      } catch {
        stored = null;
      }
      if (stored === null || stored !== part.etag) {
        return { status: 400, code: 'InvalidPart', message: `One or more of the specified parts could not be found. The part may not have been uploaded, or the specified entity tag may not match the part's entity tag. (part ${part.number})` };
      }
      if (index < parts.length - 1 && size < this.minPartSize) {
        return { status: 400, code: 'EntityTooSmall', message: `Your proposed upload is smaller than the minimum allowed object size. (part ${part.number}: ${size} bytes)` };
      }
    }
    return null;
  }

  answerSink(req, res, params) {
    if (req.method === 'PUT') {
      res.writeHead(200, { ETag: `"${crypto.randomBytes(16).toString('hex')}"`, 'Content-Length': 0 });
      return res.end();
    }
    if (req.method === 'POST' && params.has('uploads')) {
      const id = crypto.randomBytes(16).toString('hex');
      return sendText(res, 200, `<?xml version="1.0" encoding="UTF-8"?>\n<InitiateMultipartUploadResult><UploadId>${id}</UploadId></InitiateMultipartUploadResult>`, 'application/xml');
    }
    if (req.method === 'POST' && params.has('uploadId')) {
      return sendText(res, 200, '<?xml version="1.0" encoding="UTF-8"?>\n<CompleteMultipartUploadResult><ETag>"sink"</ETag></CompleteMultipartUploadResult>', 'application/xml');
    }
    if (req.method === 'DELETE') {
      res.writeHead(204);
      return res.end();
    }
    return sendS3Error(res, 501, 'NotImplemented', 'The storage sink only takes uploads.');
  }

  forward(req, res, urlPath, query, body, action) {
    const keep = query.filter(([name]) => !/^x-amz-/i.test(name) && name !== 'x-id');
    const qs = keep.map(([n, v]) => `${encodeURIComponent(n)}=${encodeURIComponent(v)}`).join('&');
    const headers = {};
    for (const [name, value] of Object.entries(req.headers)) {
      if (/^(content-type|content-md5|content-disposition|content-encoding|cache-control|expires|x-amz-acl|x-amz-meta-.*|range|if-.*)$/.test(name)) {
        headers[name] = value;
      }
    }
    headers['content-length'] = String(body.size);
    return new Promise((resolve, reject) => {
      const upstream = http.request(`http://127.0.0.1${urlPath}${qs ? '?' + qs : ''}`,
        { method: req.method, socketPath: localSocket('s3rver'), headers }, answer => {
        const out = { ...answer.headers };
        delete out.connection;
        delete out['keep-alive'];
        delete out['transfer-encoding'];
        if (action && action.stripETag) delete out.etag;
        res.writeHead(answer.statusCode, out);
        answer.pipe(res);
        answer.on('end', resolve);
        answer.on('error', reject);
      });
      upstream.on('error', reject);
      if (body.file) fs.createReadStream(body.file).on('error', reject).pipe(upstream);
      else upstream.end(body.buffer || '');
    });
  }
}

module.exports = { Storage, send };
