'use strict';
// The control API for tests: faults, configuration, and reading back what
// arrived and what was stored. Answers loopback clients only.
const fs = require('fs');

const { localSocket, receiveBody, sendJson, isLoopback } = require('./http_util');
const { splitUrl } = require('./faults');

const CONFIG_KEYS = ['backends', 'acl', 'challenge', 'quota', 'versionFeed', 'minPartSize', 'sink'];

class Control {
  constructor({ service, storage, faults, log, accounts, config }) {
    Object.assign(this, { service, storage, faults, log, accounts, config });
  }

  // onSocket: the request came on the control socket, which only this machine reaches.
  async handle(req, res, baseUrl, { onSocket = false } = {}) {
    if (!onSocket && !isLoopback(req.socket.remoteAddress)) return sendJson(res, 403, { message: 'The control API answers this machine only.' });
    const { path, query } = splitUrl(req.url);
    const q = new Map(query);
    let input = {};
    const { buffer } = await receiveBody(req, { limit: 1 << 20 });
    if (buffer.length) {
      try {
        input = JSON.parse(buffer.toString('utf8'));
      } catch {
        return sendJson(res, 400, { message: 'The body is not JSON.' });
      }
    }
    const route = `${req.method} ${path.slice('/__control'.length)}`;
    try {
      switch (route) {
        case 'GET /info':
          return sendJson(res, 200, this.info(baseUrl));
        case 'GET /config':
          return sendJson(res, 200, this.publicConfig());
        case 'POST /config':
          this.configure(input);
          return sendJson(res, 200, this.publicConfig());
        case 'GET /faults':
          return sendJson(res, 200, { faults: this.faults.list() });
        case 'POST /faults':
          return sendJson(res, 201, { id: this.faults.add(input).id });
        case 'DELETE /faults':
          this.faults.clear();
          return sendJson(res, 200, {});
        case 'GET /requests': {
          const since = Number(q.get('since') || 0);
          return sendJson(res, 200, { requests: this.log.since(since, q.get('server')), last: this.log.nextSeq - 1 });
        }
        case 'GET /received':
          return sendJson(res, 200, { bytes: this.log.received(Number(q.get('since') || 0)) });
        case 'DELETE /requests':
          this.log.clear();
          return sendJson(res, 200, {});
        case 'POST /reset':
          this.faults.clear();
          this.log.clear();
          return sendJson(res, 200, {});
        case 'GET /objects':
          return sendJson(res, 200, { objects: await this.storage.listObjects(q.get('hash') !== '0') });
        case 'GET /object':
          return this.sendObject(res, q.get('key'));
        case 'GET /entries':
          return sendJson(res, 200, { entries: this.service.entries.filter(e => e.type !== 'folder') });
        case 'GET /folders':
          return sendJson(res, 200, { folders: this.service.entries.filter(e => e.type === 'folder') });
        case 'GET /uploads':
          return sendJson(res, 200, {
            uploads: [...this.service.uploads.values()],
            openInStorage: await this.storage.openUploads(),
          });
        case 'GET /tokens':
          return sendJson(res, 200, { tokens: [...this.service.tokens.values()] });
        default:
          return sendJson(res, 404, { message: `No control route ${route}.` });
      }
    } catch (err) {
      return sendJson(res, 400, { message: String(err.message || err) });
    }
  }

  info(baseUrl) {
    return {
      url: baseUrl,
      controlSocket: localSocket('control').slice(1),  // abstract: the name after its leading NUL
      accounts: { ...this.accounts },
      storage: {
        endpoint: this.storage.endpoint,
        bucket: this.storage.bucket,
        region: this.storage.credentials.region,
        accessKeyId: this.storage.credentials.accessKeyId,
        secretAccessKey: this.storage.credentials.secretAccessKey,
        dataDir: this.storage.dataDir,
      },
      config: this.publicConfig(),
    };
  }

  publicConfig() {
    return { ...this.config, minPartSize: this.storage.minPartSize, sink: this.storage.sink };
  }

  configure(input) {
    if (typeof input !== 'object' || input === null) throw new Error('the configuration must be an object');
    for (const key of Object.keys(input)) {
      if (!CONFIG_KEYS.includes(key)) throw new Error(`unknown setting "${key}"`);
    }
    if ('backends' in input && !Array.isArray(input.backends)) throw new Error('backends must be a list');
    if ('challenge' in input && !['token', 'relogin', 'none'].includes(input.challenge)) {
      throw new Error('challenge must be "token", "relogin" or "none"');
    }
    if ('acl' in input && input.acl !== null && (typeof input.acl !== 'string' || /[\0-\x1f\x7f]/.test(input.acl))) {
      throw new Error('acl must be a text or null');
    }
    if ('minPartSize' in input) {
      if (!Number.isSafeInteger(input.minPartSize) || input.minPartSize < 0) throw new Error('minPartSize must be a non-negative integer');
      this.storage.minPartSize = input.minPartSize;
    }
    if ('sink' in input) this.storage.sink = input.sink === true;
    for (const key of ['backends', 'acl', 'challenge', 'quota', 'versionFeed']) {
      if (key in input) this.config[key] = input[key];
    }
  }

  async sendObject(res, key) {
    const info = key ? await this.storage.objectInfo(key) : null;
    if (!info) return sendJson(res, 404, { message: 'No such object.' });
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': info.size });
    fs.createReadStream(this.storage.objectPath(key)).pipe(res);
  }
}

module.exports = { Control };
