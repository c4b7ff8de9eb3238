#!/usr/bin/env node
'use strict';
// A local Kestrum-compatible service for tests, the demo and benchmarks.
// Prints its address ("http://127.0.0.1:PORT") as the first line of stdout;
// see README.md for the routes, the demo accounts and the control API.
const crypto = require('crypto');
const fs = require('fs');
const fsp = require('fs/promises');
const http = require('http');
const os = require('os');
const path = require('path');

// The SDK's notice about future Node versions is noise on stderr here.
const emitWarning = process.emitWarning;
process.emitWarning = (warning, ...rest) => {
  if (String(warning).startsWith('NodeVersionSupportWarning')) return;
  emitWarning.call(process, warning, ...rest);
};

const { Control } = require('./lib/control');
const { FaultBook, RequestLog } = require('./lib/faults');
const { localSocket, sendJson } = require('./lib/http_util');
const { Service } = require('./lib/service');
const { Storage } = require('./lib/storage');

const OPTIONS = {
  email: ['KESTRUM_DEV_EMAIL', 'demo@kestrum.test'],
  password: ['KESTRUM_DEV_PASSWORD', 'kestrum-demo-password'],
  'two-factor-email': ['KESTRUM_DEV_TWO_FACTOR_EMAIL', 'twofactor@kestrum.test'],
  'two-factor-code': ['KESTRUM_DEV_TWO_FACTOR_CODE', '123456'],
  'recovery-code': ['KESTRUM_DEV_RECOVERY_CODE', 'kestrum-recovery-code'],
  'api-key': ['KESTRUM_DEV_API_KEY', 'kestrum-demo-api-key-0123456789'],
  port: ['KESTRUM_DEV_PORT', '0'],
  'data-dir': ['KESTRUM_DEV_DATA_DIR', ''],
  backend: ['KESTRUM_DEV_BACKEND', 's3'],
  'min-part-size': ['KESTRUM_DEV_MIN_PART_SIZE', String(5 * 1024 * 1024)],
};
const FLAGS = { sink: 'KESTRUM_DEV_SINK', verbose: 'KESTRUM_DEV_VERBOSE' };

function usage() {
  const lines = Object.entries(OPTIONS).map(([name, [env, def]]) => `  --${name} VALUE   (${env}, default "${def}")`);
  lines.push(...Object.entries(FLAGS).map(([name, env]) => `  --${name}   (${env}=1)`));
  return `usage: node server.js [options]\n${lines.join('\n')}\n`;
}

function parseArgs(argv) {
  const values = {};
  for (const [name, [env, def]] of Object.entries(OPTIONS)) values[name] = process.env[env] ?? def;
  for (const [name, env] of Object.entries(FLAGS)) values[name] = process.env[env] === '1';
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--help' || arg === '-h') {
      process.stdout.write(usage());
      process.exit(0);
    }
    const m = /^--([a-z-]+)(?:=(.*))?$/.exec(arg);
    if (m && m[1] in FLAGS && m[2] === undefined) {
      values[m[1]] = true;
    } else if (m && m[1] in OPTIONS) {
      const value = m[2] ?? argv[++i];
      if (value === undefined) throw new Error(`${arg} needs a value`);
      values[m[1]] = value;
    } else {
      throw new Error(`unknown argument ${arg}\n${usage()}`);
    }
  }
  for (const name of ['port', 'min-part-size']) {
    if (!/^[0-9]+$/.test(values[name])) throw new Error(`--${name} must be a number`);
  }
  if (!['s3', 'form-data'].includes(values.backend)) throw new Error('--backend must be "s3" or "form-data"');
  return values;
}

function backendsFor(kind) {
  return kind === 's3'
    ? [{ id: 'kestrum-s3', name: 'Kestrum S3', driver: 's3', direct_upload: true }]
    : [{ id: 'kestrum-local', name: 'Kestrum local disk', driver: 'local', direct_upload: false }];
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const keepData = args['data-dir'] !== '';
  const dataDir = keepData ? path.resolve(args['data-dir']) : await fsp.mkdtemp(path.join(os.tmpdir(), 'kestrum-dev-service-'));
  await fsp.mkdir(dataDir, { recursive: true, mode: 0o700 });

  const accounts = {
    email: args.email,
    password: args.password,
    twoFactorEmail: args['two-factor-email'],
    twoFactorCode: args['two-factor-code'],
    recoveryCode: args['recovery-code'],
    apiKey: args['api-key'],
  };
  const config = {
    backends: backendsFor(args.backend),
    acl: 'private',
    challenge: 'token',
    quota: 10 * 1024 * 1024 * 1024,
    versionFeed: null,
  };
  const faults = new FaultBook();
  const log = new RequestLog();
  const storage = new Storage({
    dataDir,
    bucket: 'kestrum',
    credentials: { accessKeyId: 'KESTRUMDEV' + crypto.randomBytes(5).toString('hex').toUpperCase(),
      secretAccessKey: crypto.randomBytes(20).toString('base64url'), region: 'us-east-1' },
    faults,
    log,
    minPartSize: Number(args['min-part-size']),
    sink: args.sink,
  });
  await storage.start();
  const service = new Service({ accounts, config, storage, faults, log, spoolDir: storage.spoolDir });
  const control = new Control({ service, storage, faults, log, accounts, config });

  let baseUrl = '';
  const failed = (req, res) => err => {
    process.stderr.write(`dev-service: ${req.method} ${req.url.split('?')[0]}: ${err.stack || err}\n`);
    if (!res.headersSent && !res.destroyed) sendJson(res, 500, { message: 'Internal error of the dev service.' });
    else res.destroy();
  };
  const server = http.createServer((req, res) => {
    if (args.verbose) {
      res.on('finish', () => process.stderr.write(`${req.method} ${req.url.split('?')[0]} ${res.statusCode}\n`));
    }
    const work = req.url.startsWith('/__control/') ? control.handle(req, res, baseUrl) : service.handle(req, res, baseUrl);
    work.catch(failed(req, res));
  });
  server.keepAliveTimeout = 30000;
  server.requestTimeout = 0;  // a slow upload may take longer than Node's 5 minutes
  // The control API also answers on a socket of this process (its name in /info), off
  // the loopback that a test may slow down.
  const controlServer = http.createServer((req, res) => {
    control.handle(req, res, baseUrl, { onSocket: true }).catch(failed(req, res));
  });
  const listen = (target, ...where) => new Promise((resolve, reject) => {
    target.once('error', reject);
    target.listen(...where, resolve);
  });
  await listen(server, Number(args.port), '127.0.0.1');
  await listen(controlServer, localSocket('control'));
  baseUrl = `http://127.0.0.1:${server.address().port}`;

  let stopping = false;
  const stop = async () => {
    if (stopping) return;
    stopping = true;
    for (const each of [server, controlServer]) {
      each.closeAllConnections();
      await new Promise(resolve => each.close(resolve));
    }
    await storage.stop().catch(() => {});
    if (!keepData) await fsp.rm(dataDir, { recursive: true, force: true });
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  // A parent that hands us a pipe as stdin ends us by closing it, or by dying.
  const stdin = fs.fstatSync(0);
  if (stdin.isFIFO() || stdin.isSocket()) {
    process.stdin.on('end', stop);
    process.stdin.on('close', stop);
    process.stdin.on('error', stop);
    process.stdin.resume();
  }

  process.stdout.write(`${baseUrl}\n`);
}

main().catch(err => {
  process.stderr.write(`dev-service: ${err.message || err}\n`);
  process.exit(1);
});
