'use strict';
// Injected faults and the log of requests that arrived, both read and set
// through the control API.
const { SERVICE_AGENT } = require('./http_util');
const { parseQuery } = require('./sigv4');

const ACTION_KEYS = new Set([
  'status', 'body', 'json', 'contentType', 'headers', 's3Error', 'delayMs', 'dropAfterBytes', 'dropBeforeResponse',
  'dropInsteadOfAnswer', 'rateBytesPerSec', 'stallAfterBytes', 'stallMs', 'stripETag',
]);

function splitUrl(url) {
  const q = url.indexOf('?');
  return { path: q < 0 ? url : url.slice(0, q), query: parseQuery(q < 0 ? '' : url.slice(q + 1)) || [] };
}

function checkAction(action) {
  if (typeof action !== 'object' || action === null || Array.isArray(action)) throw new Error('an action must be an object');
  for (const key of Object.keys(action)) {
    if (!ACTION_KEYS.has(key)) throw new Error(`unknown action field "${key}"`);
  }
  if (action.status !== undefined && !(Number.isInteger(action.status) && action.status >= 100 && action.status <= 599)) {
    throw new Error('status must be an HTTP status code');
  }
  for (const key of ['delayMs', 'dropAfterBytes', 'rateBytesPerSec', 'stallAfterBytes', 'stallMs']) {
    if (action[key] !== undefined && !(Number.isInteger(action[key]) && action[key] >= 0)) {
      throw new Error(`${key} must be a non-negative integer`);
    }
  }
  if (action.headers !== undefined) {
    for (const [name, value] of Object.entries(action.headers)) {
      if (!/^[!#$%&'*+.^_`|~0-9A-Za-z-]+$/.test(name) || /[\0-\x1f\x7f]/.test(String(value))) {
        throw new Error(`header ${name} is not valid`);
      }
    }
  }
  return action;
}

// A rule: { server: "storage"|"api", method?, path (exact, or a prefix ending in "*"),
// query?: {name: value}, actions: [action...] } or { ..., action, times }.
// Each matching request takes the next action; once they are used up, requests pass.
class FaultBook {
  constructor() {
    this.rules = [];
    this.nextId = 1;
  }

  add(spec) {
    if (typeof spec !== 'object' || spec === null) throw new Error('a fault rule must be an object');
    const server = spec.server ?? 'storage';
    if (server !== 'storage' && server !== 'api') throw new Error('server must be "storage" or "api"');
    if (typeof spec.path !== 'string' || !spec.path.startsWith('/')) throw new Error('path must start with "/"');
    let actions;
    if (Array.isArray(spec.actions)) {
      actions = spec.actions.map(checkAction);
    } else if (spec.action !== undefined) {
      const times = spec.times ?? 1;
      if (!Number.isInteger(times) || times < 1 || times > 100000) throw new Error('times must be a positive integer');
      actions = Array.from({ length: times }, () => checkAction(spec.action));
    } else {
      throw new Error('give "actions" (a list) or "action" with "times"');
    }
    if (server === 'storage' && actions.some(a => a.dropInsteadOfAnswer)) {
      throw new Error('dropInsteadOfAnswer is an api action');
    }
    const rule = {
      id: this.nextId++,
      server,
      method: spec.method ? String(spec.method).toUpperCase() : null,
      path: spec.path,
      query: spec.query || null,
      actions,
      used: 0,
    };
    this.rules.push(rule);
    return rule;
  }

  // The next action for this request, or null.
  take(server, req) {
    const { path, query } = splitUrl(req.url);
    const params = new Map(query);
    for (const rule of this.rules) {
      if (rule.actions.length === 0 || rule.server !== server) continue;
      if (rule.method && rule.method !== req.method) continue;
      const matches = rule.path.endsWith('*') ? path.startsWith(rule.path.slice(0, -1)) : path === rule.path;
      if (!matches) continue;
      if (rule.query && !Object.entries(rule.query).every(([k, v]) => params.get(k) === String(v))) continue;
      rule.used++;
      return rule.actions.shift();
    }
    return null;
  }

  list() {
    return this.rules.map(r => ({ ...r, remaining: r.actions.length }));
  }

  clear() {
    this.rules = [];
  }
}

// What arrived: one record per request of either server, the newest `capacity` kept.
class RequestLog {
  constructor(capacity = 20000) {
    this.capacity = capacity;
    this.records = [];
    this.nextSeq = 1;
  }

  start(server, req) {
    const { path, query } = splitUrl(req.url);
    const record = {
      seq: this.nextSeq++,
      server,
      method: req.method,
      path,
      query: Object.fromEntries(query),
      headers: { ...req.headers },
      status: null,
      bodyBytes: 0,
      fault: false,
    };
    this.records.push(record);
    if (this.records.length > this.capacity) this.records.splice(0, this.records.length - this.capacity);
    return record;
  }

  since(seq, server) {
    return this.records.filter(r => r.seq > seq && (!server || r.server === server));
  }

  // The body bytes that have arrived so far in the clients' requests logged after
  // `seq` (the service's own calls to storage left out), finished or not.
  received(seq) {
    return this.records.reduce(
      (sum, r) => (r.seq > seq && r.headers['user-agent'] !== SERVICE_AGENT ? sum + r.bodyBytes : sum), 0);
  }

  clear() {
    this.records = [];
  }
}

module.exports = { FaultBook, RequestLog, splitUrl };
