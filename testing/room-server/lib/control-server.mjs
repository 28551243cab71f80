import http from 'node:http';
import {
  DisconnectReason, LeaveRequest_Action, StreamState, StreamStateInfo, StreamStateUpdate, SubscriptionError, SubscriptionPermissionUpdate,
  SubscriptionResponse,
} from '@livekit/protocol';
import { mintJoinToken } from './auth.mjs';
import { parseReason } from './disconnect-reason.mjs';
import { readRequestBody } from './request-body.mjs';
import { ControlError } from './room.mjs';
import { SimulatedParticipant } from './simulated-participant.mjs';

const MAX_BODY_BYTES = 1 << 20;
const DEFAULT_VIDEO = { width: 640, height: 480, fps: 30 };

async function readJson(request) {
  const text = await readRequestBody(request, MAX_BODY_BYTES, () => new ControlError(413, 'body too large'));
  if (text.trim() === '') return {};
  let body;
  try {
    body = JSON.parse(text);
  } catch {
    body = undefined;
  }
  if (body === null || typeof body !== 'object' || Array.isArray(body)) {
    throw new ControlError(400, 'body is not a JSON object');
  }
  return body;
}

function requireText(body, key) {
  const value = body[key];
  if (typeof value !== 'string' || value === '') throw new ControlError(400, `"${key}" must be a non-empty string`);
  return value;
}

function optionalText(body, key) {
  const value = body[key];
  if (value === undefined || value === null) return undefined;
  if (typeof value !== 'string') throw new ControlError(400, `"${key}" must be a string`);
  return value;
}

// Metadata is an opaque text to LiveKit; a JSON value other than a string is sent as its JSON text.
function metadataText(body) {
  const value = body.metadata;
  if (value === undefined || value === null) return undefined;
  return typeof value === 'string' ? value : JSON.stringify(value);
}

function integerIn(body, key, min, max, fallback) {
  const value = body[key] ?? fallback;
  if (!Number.isInteger(value) || value < min || value > max) {
    throw new ControlError(400, `"${key}" must be an integer from ${min} to ${max}`);
  }
  return value;
}

function size(body, fallback = {}) {
  return {
    width: integerIn(body, 'width', 2, 4096, fallback.width),
    height: integerIn(body, 'height', 2, 4096, fallback.height),
  };
}

function existingRoom(rooms, name) {
  const room = rooms.get(name);
  if (!room) throw new ControlError(404, `no room "${name}"`);
  return room;
}

function clientSession(rooms, body) {
  const room = existingRoom(rooms, requireText(body, 'room'));
  const identity = requireText(body, 'identity');
  const session = [...room.clients.values()].find((c) => c.identity === identity && !c.closed);
  if (!session) throw new ControlError(404, `no client "${identity}" in room "${room.name}"`);
  return session;
}

const LEAVE_ACTIONS = { DISCONNECT: LeaveRequest_Action.DISCONNECT, RESUME: LeaveRequest_Action.RESUME, RECONNECT: LeaveRequest_Action.RECONNECT };

function routes({ keys, rooms }) {
  return {
    'POST /token': async (body) => {
      const ttlSeconds = body.ttlSeconds;
      if (ttlSeconds !== undefined && !Number.isInteger(ttlSeconds)) throw new ControlError(400, '"ttlSeconds" must be an integer');
      const canSubscribe = body.canSubscribe;
      if (canSubscribe !== undefined && typeof canSubscribe !== 'boolean') throw new ControlError(400, '"canSubscribe" must be a boolean');
      const token = await mintJoinToken(keys, {
        room: requireText(body, 'room'),
        identity: requireText(body, 'identity'),
        name: optionalText(body, 'name'),
        metadata: metadataText(body),
        ttlSeconds,
        canSubscribe,
      });
      return { token };
    },

    'POST /publish': async (body) => {
      const roomName = requireText(body, 'room');
      const identity = requireText(body, 'identity');
      const metadata = metadataText(body) ?? '';
      const video = { ...size(body, DEFAULT_VIDEO), fps: integerIn(body, 'fps', 1, 120, DEFAULT_VIDEO.fps) };
      if (body.audio !== undefined && typeof body.audio !== 'boolean') throw new ControlError(400, '"audio" must be a boolean');
      video.audio = body.audio === true;
      const room = rooms.getOrCreate(roomName);
      if (room.clients.size > 0 && [...room.clients.values()].some((c) => c.identity === identity)) {
        throw new ControlError(409, `"${identity}" is a client participant in room "${roomName}"`);
      }
      let participant = room.simulated.get(identity);
      if (participant?.video) throw new ControlError(409, `"${identity}" already publishes a video`);
      if (participant) participant.metadata = metadata;
      else participant = new SimulatedParticipant({ identity, metadata });
      const track = room.publish(participant, video);
      return { participantSid: participant.sid, trackSid: track.sid };
    },

    'POST /resize': async (body) => {
      const room = existingRoom(rooms, requireText(body, 'room'));
      const { width, height } = size(body);
      room.resize(requireText(body, 'identity'), width, height);
      return {};
    },

    'POST /unpublish': async (body) => {
      const room = existingRoom(rooms, requireText(body, 'room'));
      room.unpublish(requireText(body, 'identity'));
      return {};
    },

    'POST /flood': async (body) => {
      const room = existingRoom(rooms, requireText(body, 'room'));
      room.flood(integerIn(body, 'participants', 1, 200000, undefined));
      return {};
    },

    'POST /end-room': async (body) => {
      const name = requireText(body, 'room');
      const reason = parseReason(body.reason ?? 'RoomDeleted');
      if (reason === undefined) throw new ControlError(400, `unknown reason ${JSON.stringify(body.reason)}`);
      await rooms.end(name, reason);
      return {};
    },

    'POST /drop-signal': async (body) => {
      clientSession(rooms, body).dropSignal();
      return {};
    },

    'POST /silence': async (body) => {
      clientSession(rooms, body).silence();
      return {};
    },

    'POST /drop-media': async (body) => {
      clientSession(rooms, body).dropMedia();
      return {};
    },

    'POST /leave': async (body) => {
      const session = clientSession(rooms, body);
      const reason = parseReason(body.reason ?? 'UnknownReason');
      if (reason === undefined) throw new ControlError(400, `unknown reason ${JSON.stringify(body.reason)}`);
      const action = LEAVE_ACTIONS[body.action ?? 'DISCONNECT'];
      if (action === undefined) throw new ControlError(400, '"action" must be DISCONNECT, RESUME or RECONNECT');
      await session.sendLeave(reason, action);
      return {};
    },

    'POST /storm': async (body) => {
      const session = clientSession(rooms, body);
      const action = body.action === 'drop' ? 'drop' : LEAVE_ACTIONS[body.action];
      if (action === undefined || action === LeaveRequest_Action.DISCONNECT) {
        throw new ControlError(400, '"action" must be drop, RESUME or RECONNECT');
      }
      session.room.storms.set(session.identity, action);
      if (action === 'drop') session.dropSignal();
      else await session.sendLeave(DisconnectReason.CONNECTION_TIMEOUT, action);
      return {};
    },

    'POST /refresh-token': async (body) => {
      const session = clientSession(rooms, body);
      if (typeof body.token !== 'string') throw new ControlError(400, '"token" must be a string');
      session.refreshToken(body.token);
      return {};
    },

    'POST /notice': async (body) => {
      const session = clientSession(rooms, body);
      const trackSid = requireText(body, 'trackSid');
      const participantSid = optionalText(body, 'participantSid') ?? '';
      switch (body.kind) {
        case 'subscription-failed': {
          const err = SubscriptionError[body.error ?? 'SE_TRACK_NOTFOUND'];
          if (typeof err !== 'number') throw new ControlError(400, '"error" must be a SubscriptionError name');
          session.send({ case: 'subscriptionResponse', value: new SubscriptionResponse({ trackSid, err }) });
          break;
        }
        case 'permission':
          session.send({
            case: 'subscriptionPermissionUpdate',
            value: new SubscriptionPermissionUpdate({ participantSid, trackSid, allowed: body.allowed === true }),
          });
          break;
        case 'stream-state': {
          const state = StreamState[body.state ?? 'PAUSED'];
          if (typeof state !== 'number') throw new ControlError(400, '"state" must be ACTIVE or PAUSED');
          session.send({
            case: 'streamStateUpdate',
            value: new StreamStateUpdate({ streamStates: [new StreamStateInfo({ participantSid, trackSid, state })] }),
          });
          break;
        }
        default:
          throw new ControlError(400, '"kind" must be subscription-failed, permission or stream-state');
      }
      return {};
    },

    'POST /flood-data': async (body) => {
      const session = clientSession(rooms, body);
      if (!session.subscriber) throw new ControlError(409, 'the client has no subscriber connection');
      const state = await session.subscriber.flood(integerIn(body, 'bytes', 1, 1 << 30, 1 << 20));
      return { state };
    },

    'GET /data-channel': async (_body, query) => {
      const session = clientSession(rooms, { room: query.get('room'), identity: query.get('identity') });
      return { state: session.subscriber?.reliable?.readyState ?? 'none' };
    },

    'GET /participants': async (_body, query) => {
      const name = query.get('room');
      if (!name) throw new ControlError(400, '"room" query parameter is required');
      return { participants: rooms.get(name)?.clientList() ?? [] };
    },

    'GET /stats': async (_body, query) => {
      const name = query.get('room');
      if (!name) throw new ControlError(400, '"room" query parameter is required');
      return { room: name, ...rooms.stats(name).toJSON() };
    },
  };
}

// The test's remote control: JSON in, JSON out, errors as 4xx with {"error": text}.
export function startControlServer({ keys, rooms }) {
  const table = routes({ keys, rooms });
  const server = http.createServer(async (request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    const answer = (status, value) => {
      const text = JSON.stringify(value);
      response.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
      response.end(text);
    };
    const handler = table[`${request.method} ${url.pathname}`];
    if (!handler) return answer(404, { error: `no such control ${request.method} ${url.pathname}` });
    try {
      const body = request.method === 'POST' ? await readJson(request) : {};
      answer(200, await handler(body, url.searchParams));
    } catch (error) {
      if (error instanceof ControlError) return answer(error.status, { error: error.message });
      answer(500, { error: error.message });
    }
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}
