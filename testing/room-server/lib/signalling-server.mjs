import http from 'node:http';
import { DisconnectReason, LeaveRequest, LeaveRequest_Action } from '@livekit/protocol';
import { WebSocketServer } from 'ws';
import { RefusalError, tokenFromRequest, verifyJoinToken } from './auth.mjs';
import { ClientSession, closeSocket, sendSignal } from './client-session.mjs';
import { log } from './log.mjs';

function route(pathname) {
  // Clients put /rtc after whatever path their URL had, so only the suffix counts.
  if (pathname.endsWith('/rtc/v1') || pathname.endsWith('/rtc/v1/validate')) return 'v1';
  if (pathname.endsWith('/rtc/validate')) return 'validate';
  if (pathname.endsWith('/rtc')) return 'rtc';
  return 'none';
}

function plainResponse(status, body, extraHeaders = {}) {
  const bytes = Buffer.from(body, 'utf8');
  const headers = {
    'Content-Type': 'text/plain; charset=utf-8',
    'Content-Length': String(bytes.length),
    Connection: 'close',
    ...extraHeaders,
  };
  const head = [`HTTP/1.1 ${status} ${http.STATUS_CODES[status]}`, ...Object.entries(headers).map(([k, v]) => `${k}: ${v}`)];
  return Buffer.concat([Buffer.from(`${head.join('\r\n')}\r\n\r\n`, 'latin1'), bytes]);
}

// Refusals are plain HTTP answers written before any upgrade, as the real server does.
function refuse(socket, status, body) {
  socket.end(plainResponse(status, body));
  socket.on('error', () => {});
  setTimeout(() => socket.destroy(), 1000).unref();
}

async function checkToken(request, url, keys) {
  const token = tokenFromRequest(request.headers, url.searchParams);
  return verifyJoinToken(token, keys);
}

// The signalling endpoint: "/rtc" (v0, dual peer connection) and "/rtc/validate". The single
// peer connection endpoint answers 404, which makes clients fall back to v0.
export function startSignallingServer({ port, keys, rooms }) {
  const sockets = new WebSocketServer({ noServer: true, perMessageDeflate: true });

  const server = http.createServer(async (request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    const kind = route(url.pathname);
    if (request.method !== 'GET' || kind !== 'validate') {
      response.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
      response.end(kind === 'v1' ? '404 page not found\n' : '');
      return;
    }
    const cors = { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'text/plain; charset=utf-8' };
    try {
      await checkToken(request, url, keys);
      response.writeHead(200, cors);
      response.end('success');
    } catch (error) {
      const status = error instanceof RefusalError ? error.status : 500;
      response.writeHead(status, cors);
      response.end(error.message);
    }
  });

  server.on('upgrade', async (request, socket, head) => {
    socket.on('error', (error) => log.debug(`upgrade socket: ${error.message}`));
    const url = new URL(request.url, 'http://127.0.0.1');
    const kind = route(url.pathname);
    if (kind !== 'rtc') {
      refuse(socket, 404, kind === 'v1' ? '404 page not found\n' : '');
      return;
    }
    let grant;
    try {
      grant = await checkToken(request, url, keys);
    } catch (error) {
      const status = error instanceof RefusalError ? error.status : 500;
      log.info(`refused a join: ${status} ${error.message}`);
      refuse(socket, status, error.message);
      return;
    }
    sockets.handleUpgrade(request, socket, head, (ws) => {
      if (url.searchParams.get('reconnect') === '1') {
        const held = rooms.get(grant.room)?.clients.get(url.searchParams.get('sid') ?? '');
        if (held && held.identity === grant.identity && held.resumable()) {
          held.resume(ws);
          return;
        }
        // A session the server no longer holds cannot be resumed: the client is told to
        // rejoin from scratch.
        log.info(`${grant.room}/${grant.identity}: resume refused, full reconnect asked`);
        sendSignal(ws, {
          case: 'leave',
          value: new LeaveRequest({ canReconnect: true, reason: DisconnectReason.STATE_MISMATCH, action: LeaveRequest_Action.RECONNECT }),
        });
        closeSocket(ws);
        return;
      }
      const session = new ClientSession({ ws, room: rooms.getOrCreate(grant.room), grant, params: url.searchParams, stats: rooms.stats(grant.room) });
      session.start().catch((error) => {
        log.warn(`${session.label}: join failed: ${error.message}`);
        ws.terminate();
      });
    });
  });

  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}
