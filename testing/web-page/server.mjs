#!/usr/bin/env node
// A stand-in for the service's web page, served on http://localhost:3000 (the origin the
// application's page permissions name) and on a second port, which they do not. It hands the
// page a room URL and token from the test room server and keeps what each page run reports, so
// a test can drive the page through the real bridge and read what it saw.
//
// Prints one JSON line when ready ({"page":..., "otherPage":...}), then logs to stderr only,
// and exits when its stdin closes or on SIGTERM, like the room server.
import { readFile } from 'node:fs/promises';
import http from 'node:http';
import { parseArgs } from 'node:util';
import { fileURLToPath } from 'node:url';
import { readRequestBody } from '../room-server/lib/request-body.mjs';
import { Runs } from './lib/runs.mjs';

const { values } = parseArgs({
  options: {
    'room-url': { type: 'string' },
    'room-control': { type: 'string' },
    port: { type: 'string', default: '3000' },
    'other-port': { type: 'string', default: '3001' },
  },
});
const port = Number.parseInt(values.port, 10);
const otherPort = Number.parseInt(values['other-port'], 10);

function log(message) {
  process.stderr.write(`[${new Date().toISOString()} web-page] ${message}\n`);
}

const MAX_BODY_BYTES = 16 << 20;
const STEP_POLL_MS = 20000;
const files = {
  '/': ['index.html', 'text/html; charset=utf-8'],
  '/index.html': ['index.html', 'text/html; charset=utf-8'],
  '/page.js': ['page.js', 'text/javascript; charset=utf-8'],
  '/hostile.js': ['hostile.js', 'text/javascript; charset=utf-8'],
  '/page.css': ['page.css', 'text/css; charset=utf-8'],
};
const runs = new Runs();

class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

async function readBody(request) {
  const text = await readRequestBody(request, MAX_BODY_BYTES, () => new HttpError(413, 'body too large'));
  try {
    return JSON.parse(text);
  } catch {
    throw new HttpError(400, 'body is not JSON');
  }
}

function runId(query) {
  const run = query.get('run');
  if (!run) throw new HttpError(400, 'run is missing');
  return run;
}

// A fresh token for each ask: the page joins as `identity`, the persona is published by whoever
// set the room up (the test or scripts/run.sh).
async function roomAccess(query) {
  if (!values['room-url'] || !values['room-control']) throw new HttpError(503, 'no room server configured');
  const room = query.get('room') || 'demo';
  const identity = query.get('identity') || 'pelmora';
  const response = await fetch(new URL('/token', values['room-control']), {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ room, identity }),
  });
  const answer = await response.json();
  if (!response.ok) throw new HttpError(502, `room server: ${answer.error}`);
  return { wsUrl: values['room-url'], token: answer.token, room };
}

async function route(request, url) {
  const query = url.searchParams;
  const key = `${request.method} ${url.pathname}`;
  switch (key) {
    case 'GET /api/room':
      return roomAccess(query);
    case 'POST /api/log':
      runs.get(runId(query)).add(await readBody(request));
      return {};
    case 'GET /api/log':
      return { entries: runs.get(runId(query)).entries };
    case 'POST /api/steps': {
      const body = await readBody(request);
      const steps = Array.isArray(body) ? body : [body];
      return { indices: steps.map((step) => runs.get(runId(query)).queue(step)) };
    }
    case 'GET /api/steps': {
      const after = Number.parseInt(query.get('after') ?? '0', 10) || 0;
      return { steps: await runs.get(runId(query)).stepsAfter(after, STEP_POLL_MS) };
    }
    default:
      throw new HttpError(404, `no ${key}`);
  }
}

async function serve(request, response) {
  const url = new URL(request.url, 'http://localhost');
  const file = request.method === 'GET' && files[url.pathname];
  try {
    if (file) {
      const body = await readFile(fileURLToPath(new URL(`page/${file[0]}`, import.meta.url)));
      response.writeHead(200, { 'content-type': file[1], 'cache-control': 'no-store' });
      response.end(body);
      return;
    }
    const answer = await route(request, url);
    response.writeHead(200, { 'content-type': 'application/json', 'cache-control': 'no-store' });
    response.end(JSON.stringify(answer));
  } catch (error) {
    const status = error instanceof HttpError ? error.status : 500;
    if (status === 500) log(`${request.method} ${url.pathname}: ${error.stack}`);
    response.writeHead(status, { 'content-type': 'application/json' });
    response.end(JSON.stringify({ error: error.message }));
  }
}

// "localhost" must reach us by both loopback addresses, whichever one the web view picks.
async function listen(portNumber) {
  const servers = [];
  for (const host of ['127.0.0.1', '::1']) {
    const server = http.createServer(serve);
    server.keepAliveTimeout = 1000;
    try {
      await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(portNumber, host, resolve);
      });
      servers.push(server);
    } catch (error) {
      if (host === '::1' && error.code === 'EADDRNOTAVAIL') continue;
      throw error;
    }
  }
  return servers;
}

let servers;
try {
  servers = [...(await listen(port)), ...(await listen(otherPort))];
} catch (error) {
  log(`cannot listen: ${error.message}`);
  process.exit(1);
}

function stop(why) {
  log(`stopping: ${why}`);
  for (const server of servers) server.close();
  process.exit(0);
}
process.on('SIGTERM', () => stop('SIGTERM'));
process.on('SIGINT', () => stop('SIGINT'));
process.stdin.on('end', () => stop('stdin closed'));
process.stdin.on('error', () => stop('stdin closed'));
process.stdin.resume();

process.stdout.write(`${JSON.stringify({
  page: `http://localhost:${port}/`,
  otherPage: `http://localhost:${otherPort}/`,
})}\n`);
log('ready');
