'use strict';
// The Kestrum API: sign-in and tokens, usage, folders, the drive page, the
// three upload routes, and the version feed. State lives in memory.
const crypto = require('crypto');
const fsp = require('fs/promises');
const path = require('path');

const { boundaryOf, parseFormFile, FormError } = require('./form_data');
const { ClientGone, TooLarge, receiveBody, answerFault, sendJson, sendText } = require('./http_util');
const { splitUrl } = require('./faults');

class HttpError extends Error {
  constructor(status, body) {
    super(body.message || `HTTP ${status}`);
    this.status = status;
    this.body = body;
  }
}

function invalid(field, message) {
  return new HttpError(422, { message, errors: { [field]: [message] } });
}

const MIME = /^[A-Za-z0-9!#$&^_.+-]{1,100}\/[A-Za-z0-9!#$&^_.+-]{1,100}$/;

function entryType(mime) {
  if (mime.startsWith('image/')) return 'image';
  if (mime.startsWith('video/')) return 'video';
  if (mime.startsWith('audio/')) return 'audio';
  if (mime.startsWith('text/')) return 'text';
  if (mime === 'application/pdf') return 'pdf';
  return 'file';
}

function randomText(length) {
  const alphabet = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789';
  const bytes = crypto.randomBytes(length);
  return Array.from(bytes, b => alphabet[b % alphabet.length]).join('');
}

function sameText(a, b) {
  const x = Buffer.from(String(a));
  const y = Buffer.from(String(b));
  return x.length === y.length && crypto.timingSafeEqual(x, y);
}

// The call takes effect as usual; only its answer is lost: the connection closes
// where the answer would have been written (a server that died after acting).
function loseAnswer(res) {
  const socket = res.socket;
  res.writeHead = function writeHead() { return this; };
  res.end = function end() {
    socket.destroy();
    return this;
  };
}

class Service {
  constructor({ accounts, config, storage, faults, log, spoolDir }) {
    this.accounts = accounts;
    this.config = config;
    this.storage = storage;
    this.faults = faults;
    this.log = log;
    this.spoolDir = spoolDir;
    this.spoolSeq = 0;
    this.users = [
      { id: 1, email: accounts.email, name: 'Demo User', twoFactor: null, passedChallenge: false },
      { id: 2, email: accounts.twoFactorEmail, name: 'Demo Two-Factor User', twoFactor: true, passedChallenge: false },
    ];
    this.tokens = new Map();
    this.nextTokenId = 1;
    this.entries = [];
    this.nextEntryId = 1;
    this.uploads = new Map();
    this.routes = [
      ['GET', /^\/drive\/?$/, this.drivePage],
      ['GET', /^\/mac\/version\.json$/, this.versionFeed],
      ['GET', /^\/mac\/?$/, this.downloadPage],
      ['POST', /^\/api\/v1\/auth\/login$/, this.login],
      ['POST', /^\/api\/v1\/auth\/two-factor-challenge$/, this.twoFactorChallenge],
      ['DELETE', /^\/api\/v1\/access-tokens\/([^/]+)$/, this.revokeToken],
      ['GET', /^\/api\/v1\/user\/space-usage$/, this.spaceUsage],
      ['POST', /^\/api\/v1\/folders$/, this.createFolder],
      ['GET', /^\/api\/v1\/drive\/workspace-folders$/, this.listFolders],
      ['POST', /^\/api\/v1\/s3\/simple\/presign$/, this.presign],
      ['POST', /^\/api\/v1\/s3\/entries$/, this.createEntry],
      ['POST', /^\/api\/v1\/s3\/multipart\/create$/, this.multipartCreate],
      ['POST', /^\/api\/v1\/s3\/multipart\/batch-sign-part-urls$/, this.multipartSign],
      ['POST', /^\/api\/v1\/s3\/multipart\/complete$/, this.multipartComplete],
      ['POST', /^\/api\/v1\/s3\/multipart\/abort$/, this.multipartAbort],
      ['POST', /^\/api\/v1\/file-entries$/, this.formDataUpload],
    ];
    for (const name of ['Photos', 'Documents']) this.addFolder(1, name, null);
    this.addFolder(1, 'Holidays', this.entries[0].id);
  }

  // --- dispatch ---

  async handle(req, res, baseUrl) {
    const record = this.log.start('api', req);
    res.on('finish', () => { record.status = res.statusCode; });
    res.on('close', () => { if (record.status === null) record.status = 'dropped'; });
    const action = this.faults.take('api', req);
    record.fault = action !== null;
    const { path: urlPath } = splitUrl(req.url);
    const samePath = this.routes.filter(([, pattern]) => pattern.test(urlPath));
    const route = samePath.find(([method]) => method === req.method);

    const isForm = route && route[2] === this.formDataUpload;
    const spool = isForm ? path.join(this.spoolDir, `api-${process.pid}-${++this.spoolSeq}.body`) : null;
    let body;
    try {
      body = await receiveBody(req, { action, file: spool, record });
    } catch (err) {
      if (spool) await fsp.rm(spool, { force: true });
      if (err instanceof ClientGone) return;
      if (err instanceof TooLarge) return sendJson(res, 413, { message: 'The request body is too large.' }, { Connection: 'close' });
      throw err;
    }
    record.bodyBytes = body.size;
    if (action && action.dropInsteadOfAnswer) loseAnswer(res);
    try {
      if (await answerFault(res, action)) return;
      if (!route) {
        if (samePath.length) return sendJson(res, 405, { message: 'The method is not supported for this route.' });
        return sendJson(res, 404, { message: 'Not found.' });
      }
      const ctx = { req, res, body, baseUrl, match: route[1].exec(urlPath) };
      const answer = await route[2].call(this, ctx);
      if (answer) sendJson(res, answer[0], answer[1]);
    } catch (err) {
      if (!(err instanceof HttpError)) throw err;
      sendJson(res, err.status, err.body);
    } finally {
      if (spool) await fsp.rm(spool, { force: true });
    }
  }

  json(ctx) {
    if (ctx.body.size === 0) return {};
    const type = ctx.req.headers['content-type'] || '';
    if (!/^application\/json\b/i.test(type)) {
      throw new HttpError(415, { message: 'Send the body as JSON with the Content-Type application/json.' });
    }
    let value;
    try {
      value = JSON.parse(ctx.body.buffer.toString('utf8'));
    } catch {
      throw new HttpError(400, { message: 'The request body is not valid JSON.' });
    }
    if (typeof value !== 'object' || value === null || Array.isArray(value)) {
      throw new HttpError(400, { message: 'The request body must be a JSON object.' });
    }
    return value;
  }

  // The signed-in user from the bearer credential; 401 without one.
  user(ctx) {
    const m = /^Bearer (\S+)$/i.exec(ctx.req.headers['authorization'] || '');
    if (m) {
      if (sameText(m[1], this.accounts.apiKey)) return this.users[0];
      const token = this.tokens.get(m[1]);
      if (token && !token.revoked) return this.users.find(u => u.id === token.userId);
    }
    throw new HttpError(401, { message: 'Unauthenticated.' });
  }

  // --- pages ---

  drivePage(ctx) {
    const data = {
      base_url: ctx.baseUrl,
      uploading_types: { kestrum: { backends: this.config.backends } },
    };
    const script = JSON.stringify(data).replace(/<\//g, '<\\/');
    sendText(ctx.res, 200,
      '<!doctype html>\n<html><head><meta charset="utf-8"><title>Kestrum Drive</title></head>\n<body><div id="root"></div>\n' +
      `<script>window.bootstrapData = ${script};</script>\n</body></html>\n`, 'text/html; charset=utf-8');
  }

  versionFeed(ctx) {
    const feed = this.config.versionFeed ?? { version: '1.0.0', build: 1, url: `${ctx.baseUrl}/mac/`, notes: 'Local development feed.' };
    return [200, feed];
  }

  downloadPage(ctx) {
    sendText(ctx.res, 200, '<!doctype html>\n<html><body><h1>Kestrum Uploader</h1><p>Local development download page.</p></body></html>\n',
      'text/html; charset=utf-8');
  }

  // --- sign-in ---

  credentialsUser(input) {
    for (const field of ['email', 'password', 'token_name']) {
      if (typeof input[field] !== 'string' || input[field] === '') throw invalid(field, `The ${field.replace('_', ' ')} field is required.`);
    }
    if (input.token_name.length > 255) throw invalid('token_name', 'The token name must not be greater than 255 characters.');
    const user = this.users.find(u => u.email.toLowerCase() === input.email.toLowerCase());
    if (!user || !sameText(input.password, this.accounts.password)) {
      throw new HttpError(401, { message: 'These credentials do not match our records.' });
    }
    return user;
  }

  issueToken(user, name) {
    const id = this.nextTokenId++;
    const plain = `${id}|${randomText(40)}`;
    this.tokens.set(plain, { id, userId: user.id, name, revoked: false, createdAt: new Date().toISOString() });
    return plain;
  }

  signedIn(user, tokenName) {
    return [200, {
      status: 'success',
      user: {
        id: user.id, email: user.email, display_name: user.name, name: user.name,
        access_token: this.issueToken(user, tokenName),
      },
    }];
  }

  login(ctx) {
    const input = this.json(ctx);
    const user = this.credentialsUser(input);
    if (user.twoFactor && !user.passedChallenge) return [200, { two_factor: true }];
    user.passedChallenge = false;
    return this.signedIn(user, input.token_name);
  }

  twoFactorChallenge(ctx) {
    const input = this.json(ctx);
    const user = this.credentialsUser(input);
    if (!user.twoFactor) throw invalid('code', 'Two-factor authentication is not enabled for this account.');
    if (typeof input.recovery_code === 'string' && input.recovery_code !== '') {
      if (!sameText(input.recovery_code, this.accounts.recoveryCode)) {
        throw invalid('recovery_code', 'The provided two factor recovery code was invalid.');
      }
    } else if (typeof input.code === 'string' && input.code !== '') {
      if (!sameText(input.code, this.accounts.twoFactorCode)) {
        throw invalid('code', 'The provided two factor authentication code was invalid.');
      }
    } else {
      throw invalid('code', 'The code field is required.');
    }
    switch (this.config.challenge) {
      case 'relogin':
        user.passedChallenge = true;
        return [200, { status: 'success' }];
      case 'none':
        return [200, { status: 'success' }];
      default:
        return this.signedIn(user, input.token_name);
    }
  }

  revokeToken(ctx) {
    const user = this.user(ctx);
    const id = Number(ctx.match[1]);
    const token = [...this.tokens.values()].find(t => t.id === id && !t.revoked);
    if (!Number.isSafeInteger(id) || !token || token.userId !== user.id) {
      throw new HttpError(404, { message: 'No such access token.' });
    }
    token.revoked = true;
    return [200, { status: 'success' }];
  }

  // --- account and folders ---

  spaceUsage(ctx) {
    const user = this.user(ctx);
    const used = this.entries.filter(e => e.user_id === user.id && e.type !== 'folder').reduce((n, e) => n + e.file_size, 0);
    return [200, { used, available: this.config.quota, status: 'success' }];
  }

  folder(user, id) {
    return this.entries.find(e => e.id === id && e.type === 'folder' && e.user_id === user.id);
  }

  addFolder(userId, name, parentId) {
    const folder = {
      id: this.nextEntryId++, name, type: 'folder', parent_id: parentId, user_id: userId, file_size: 0,
      created_at: new Date().toISOString(),
    };
    this.entries.push(folder);
    return folder;
  }

  createFolder(ctx) {
    const user = this.user(ctx);
    const input = this.json(ctx);
    if (typeof input.name !== 'string' || input.name.trim() === '') throw invalid('name', 'The name field is required.');
    if (input.name.length > 255) throw invalid('name', 'The name must not be greater than 255 characters.');
    if (/[/\0-\x1f]/.test(input.name)) throw invalid('name', 'The name must not contain "/" or control characters.');
    const parentId = input.parent_id ?? null;
    if (parentId !== null && !(Number.isSafeInteger(parentId) && this.folder(user, parentId))) {
      throw invalid('parent_id', 'The selected parent id is invalid.');
    }
    const folder = this.addFolder(user.id, input.name, parentId);
    return [201, { status: 'success', folder: this.publicEntry(folder) }];
  }

  listFolders(ctx) {
    const user = this.user(ctx);
    const folders = this.entries.filter(e => e.user_id === user.id && e.type === 'folder').map(e => this.publicEntry(e));
    return [200, { folders }];
  }

  publicEntry(e) {
    const out = { id: e.id, name: e.name, type: e.type, parent_id: e.parent_id, created_at: e.created_at };
    if (e.type !== 'folder') Object.assign(out, { file_name: e.file_name, mime: e.mime, extension: e.extension, file_size: e.file_size });
    return out;
  }

  // --- uploads ---

  // The upload payload that the presign, multipart create and entry calls carry.
  payload(user, input) {
    if (typeof input.clientName !== 'string' || input.clientName === '') throw invalid('clientName', 'The client name field is required.');
    if (typeof input.clientMime !== 'string' || !MIME.test(input.clientMime)) throw invalid('clientMime', 'The client mime must be a MIME type.');
    if (!Number.isSafeInteger(input.clientSize) || input.clientSize < 0) throw invalid('clientSize', 'The client size must be a non-negative integer.');
    if (typeof input.clientExtension !== 'string') throw invalid('clientExtension', 'The client extension field is required.');
    this.common(user, input);
    return {
      clientName: input.clientName, clientMime: input.clientMime, clientSize: input.clientSize,
      clientExtension: input.clientExtension, parentId: input.parentId === '' ? null : input.parentId,
    };
  }

  // uploadType, backendId, parentId and relativePath, shared with the form fields.
  common(user, input) {
    if (input.uploadType !== 'kestrum') throw invalid('uploadType', 'The upload type must be "kestrum".');
    if (!this.config.backends.some(b => b.id === input.backendId)) throw invalid('backendId', 'The selected backend id is invalid.');
    if (input.parentId !== '' && !(Number.isSafeInteger(input.parentId) && this.folder(user, input.parentId))) {
      throw invalid('parentId', 'The parent id must be "" or the id of one of your folders.');
    }
    if (typeof input.relativePath !== 'string') throw invalid('relativePath', 'The relative path field is required.');
  }

  newKey() {
    const uuid = crypto.randomUUID();
    return { key: `files/${uuid}`, filename: uuid };
  }

  async presign(ctx) {
    const user = this.user(ctx);
    const payload = this.payload(user, this.json(ctx));
    const { key, filename } = this.newKey();
    const acl = this.config.acl || null;
    const url = await this.storage.presignPut(key, payload.clientMime, acl);
    this.uploads.set(filename, { key, filename, userId: user.id, route: 'presigned', payload, state: 'signed', entryId: null });
    const reply = { url, key };
    if (acl) reply.acl = acl;
    return [200, reply];
  }

  async createEntry(ctx) {
    const user = this.user(ctx);
    const input = this.json(ctx);
    const payload = this.payload(user, input);
    const upload = typeof input.filename === 'string' ? this.uploads.get(input.filename) : undefined;
    if (!upload || upload.userId !== user.id) throw invalid('filename', 'The filename does not name an upload of yours.');
    if (upload.entryId !== null) throw invalid('filename', 'An entry for this upload exists already.');
    if (upload.route === 'multipart' && upload.state !== 'completed') throw invalid('filename', 'The multipart upload is not completed.');
    let size = payload.clientSize;
    if (!this.storage.sink) {
      const stored = await this.storage.objectInfo(upload.key);
      if (!stored) throw invalid('filename', 'The uploaded file could not be found in storage.');
      if (stored.size !== payload.clientSize) {
        throw invalid('clientSize', `The stored file has ${stored.size} bytes, not the ${payload.clientSize} announced.`);
      }
      size = stored.size;
    }
    const entry = this.addFile(user, upload, payload.clientName, payload.clientMime, payload.clientExtension, size, payload.parentId);
    return [201, { status: 'success', fileEntry: this.publicEntry(entry) }];
  }

  addFile(user, upload, name, mime, extension, size, parentId) {
    const entry = {
      id: this.nextEntryId++, name, type: entryType(mime), file_name: upload.filename, key: upload.key, mime, extension,
      file_size: size, parent_id: parentId, user_id: user.id, route: upload.route, created_at: new Date().toISOString(),
    };
    if (upload.form) entry.form = upload.form;
    this.entries.push(entry);
    upload.entryId = entry.id;
    return entry;
  }

  // The multipart calls after the creation name their upload by key and uploadId.
  multipartUpload(user, input) {
    if (typeof input.key !== 'string') throw invalid('key', 'The key field is required.');
    if (typeof input.uploadId !== 'string') throw invalid('uploadId', 'The upload id field is required.');
    if (input.uploadType !== 'kestrum') throw invalid('uploadType', 'The upload type must be "kestrum".');
    if (!this.config.backends.some(b => b.id === input.backendId)) throw invalid('backendId', 'The selected backend id is invalid.');
    const upload = this.uploads.get(path.posix.basename(input.key));
    if (!upload || upload.route !== 'multipart' || upload.key !== input.key || upload.uploadId !== input.uploadId ||
        upload.userId !== user.id) {
      throw new HttpError(404, { message: 'No such multipart upload.' });
    }
    return upload;
  }

  async multipartCreate(ctx) {
    const user = this.user(ctx);
    const payload = this.payload(user, this.json(ctx));
    const { key, filename } = this.newKey();
    const uploadId = await this.storage.createMultipart(key, payload.clientMime);
    this.uploads.set(filename, {
      key, filename, uploadId, userId: user.id, route: 'multipart', payload, state: 'created', entryId: null,
      signedBatches: [], completedParts: null, abortRequests: 0,
    });
    return [200, { uploadId, key }];
  }

  async multipartSign(ctx) {
    const user = this.user(ctx);
    const input = this.json(ctx);
    const upload = this.multipartUpload(user, input);
    if (upload.state !== 'created') throw invalid('uploadId', `The upload is ${upload.state}.`);
    const numbers = input.partNumbers;
    if (!Array.isArray(numbers) || numbers.length === 0 ||
        !numbers.every(n => Number.isInteger(n) && n >= 1 && n <= 10000)) {
      throw invalid('partNumbers', 'The part numbers must be a non-empty list of integers from 1 to 10000.');
    }
    upload.signedBatches.push(numbers);
    const urls = [];
    for (const partNumber of numbers) urls.push({ partNumber, url: await this.storage.presignPart(upload.key, upload.uploadId, partNumber) });
    return [200, { urls }];
  }

  async multipartComplete(ctx) {
    const user = this.user(ctx);
    const input = this.json(ctx);
    const upload = this.multipartUpload(user, input);
    if (upload.state !== 'created') throw invalid('uploadId', `The upload is ${upload.state}.`);
    const parts = input.parts;
    if (!Array.isArray(parts) || !parts.every(p => p && typeof p.ETag === 'string' && Number.isInteger(p.PartNumber))) {
      throw invalid('parts', 'The parts must be a list of objects with "ETag" (text) and "PartNumber" (integer).');
    }
    if (parts.length === 0) {
      // S3 refuses to complete without parts; an empty file is stored as an empty object instead.
      if (upload.payload.clientSize !== 0) throw invalid('parts', 'No parts were uploaded.');
      await this.storage.abortMultipart(upload.key, upload.uploadId);
      await this.storage.putFile(upload.key, upload.payload.clientMime, null, 0, 0);
    } else {
      const result = await this.storage.completeMultipart(upload.key, upload.uploadId, parts);
      if (!result.ok) {
        throw new HttpError(422, { message: `Storage could not complete the upload: ${result.code || result.status}: ${result.message || ''}`.trim() });
      }
    }
    upload.state = 'completed';
    upload.completedParts = parts;
    return [200, { location: `${this.storage.endpoint}/${this.storage.bucket}/${upload.key}`, key: upload.key }];
  }

  async multipartAbort(ctx) {
    const user = this.user(ctx);
    const upload = this.multipartUpload(user, this.json(ctx));
    upload.abortRequests++;
    if (upload.state === 'created') {
      await this.storage.abortMultipart(upload.key, upload.uploadId);
      upload.state = 'aborted';
    }
    return [200, { status: 'success' }];
  }

  async formDataUpload(ctx) {
    const user = this.user(ctx);
    const boundary = boundaryOf(ctx.req.headers['content-type']);
    if (!boundary) throw new HttpError(415, { message: 'Send the upload as multipart/form-data with a boundary.' });
    let form;
    try {
      form = await parseFormFile(ctx.body.file, ctx.body.size, boundary);
    } catch (err) {
      if (err instanceof FormError) throw new HttpError(400, { message: `The form data is malformed: ${err.message}.` });
      throw err;
    }
    const f = form.fields;
    if (form.file.field !== 'file') throw invalid('file', 'The file must be sent in the field "file".');
    if (form.file.filename === '') throw invalid('file', 'The file part has no file name.');
    if (/[\0-\x1f\x7f]/.test(form.file.filename)) throw invalid('file', 'The file name must not contain control characters.');
    if (typeof f.clientMime !== 'string' || !MIME.test(f.clientMime)) throw invalid('clientMime', 'The client mime must be a MIME type.');
    if (typeof f.clientExtension !== 'string') throw invalid('clientExtension', 'The client extension field is required.');
    let parentId = f.parentId;
    if (typeof parentId === 'string' && /^[0-9]{1,15}$/.test(parentId)) parentId = Number(parentId);
    this.common(user, { uploadType: f.uploadType, backendId: f.backendId, parentId, relativePath: f.relativePath });
    const { key, filename } = this.newKey();
    await this.storage.putFile(key, f.clientMime, ctx.body.file, form.file.start, form.file.end);
    const upload = {
      key, filename, userId: user.id, route: 'form-data', state: 'stored', entryId: null,
      form: { fields: f, filename: form.file.filename, contentType: form.file.contentType },
    };
    this.uploads.set(filename, upload);
    const entry = this.addFile(user, upload, form.file.filename, f.clientMime, f.clientExtension,
      form.file.end - form.file.start, parentId === '' ? null : parentId);
    return [201, { status: 'success', fileEntry: this.publicEntry(entry) }];
  }
}

module.exports = { Service };
