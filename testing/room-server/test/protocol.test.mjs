// Wire details a client relies on that the SDK test does not show by itself, read with a bare
// WebSocket: the join and first offer, pings, the resume answer, refusals and control errors.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { AccessToken } from 'livekit-server-sdk';
import {
  DisconnectReason, LeaveRequest_Action, ParticipantInfo_State, Ping, SignalRequest, SignalResponse,
  TrackType, TrackSource,
} from '@livekit/protocol';
import { WebSocket } from 'ws';
import { startRoomServer } from './room-server-process.mjs';

const DEADLINE_MS = 10000;

let server;
before(async () => {
  server = await startRoomServer();
});
after(async () => {
  await server?.stop();
});

// A raw signal connection whose responses are read one by one, each with a deadline.
function connect(path, headers = {}) {
  const ws = new WebSocket(`${server.url}${path}`, { headers });
  const queue = [];
  const waiters = [];
  ws.on('message', (data) => {
    const response = SignalResponse.fromBinary(new Uint8Array(data));
    const waiter = waiters.shift();
    if (waiter) waiter(response);
    else queue.push(response);
  });
  return {
    ws,
    opened: new Promise((resolve, reject) => {
      ws.once('open', resolve);
      ws.once('error', reject);
    }),
    next(what) {
      if (queue.length) return Promise.resolve(queue.shift());
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), DEADLINE_MS);
        waiters.push((response) => {
          clearTimeout(timer);
          resolve(response);
        });
      });
    },
    send(message) {
      ws.send(new SignalRequest({ message }).toBinary());
    },
  };
}

async function tokenFor(room, identity) {
  return (await server.control.post('/token', { room, identity })).token;
}

test('a persona published with audio offers its microphone track beside the video', async () => {
  const room = 'with-audio';
  const persona = await server.control.post('/publish', {
    room, identity: 'persona', metadata: '{"role":"persona"}', width: 160, height: 120, fps: 10, audio: true,
  });
  const client = connect(`/rtc?protocol=17&auto_subscribe=1&access_token=${await tokenFor(room, 'raw')}`);
  await client.opened;
  const join = (await client.next('join')).message.value;
  const tracks = join.otherParticipants[0].tracks;
  assert.deepEqual(tracks.map((t) => [t.type, t.source]), [[TrackType.VIDEO, TrackSource.CAMERA], [TrackType.AUDIO, TrackSource.MICROPHONE]]);
  assert.equal(tracks[0].sid, persona.trackSid);
  const offer = (await client.next('offer')).message.value;
  assert.deepEqual(Object.values(offer.midToTrackId).sort(), tracks.map((t) => t.sid).sort());
  assert.match(offer.sdp, /^m=audio /m);
  assert.match(offer.sdp, /^a=rtpmap:\d+ opus\/48000/m);
  client.ws.close();
});

test('join, first offer and pong carry what clients match on', async () => {
  const room = 'wire';
  const persona = await server.control.post('/publish', {
    room, identity: 'persona', metadata: '{"role":"persona"}', width: 320, height: 180, fps: 10,
  });
  const client = connect(`/rtc?protocol=17&auto_subscribe=1&access_token=${await tokenFor(room, 'raw')}`);
  await client.opened;

  const join = (await client.next('join')).message;
  assert.equal(join.case, 'join');
  const { value } = join;
  assert.match(value.room.sid, /^RM_/);
  assert.equal(value.room.name, room);
  assert.match(value.participant.sid, /^PA_/);
  assert.equal(value.participant.identity, 'raw');
  assert.equal(value.participant.state, ParticipantInfo_State.JOINED);
  assert.equal(value.participant.permission.canSubscribe, true);
  assert.equal(value.subscriberPrimary, true);
  assert.equal(value.pingInterval, 5);
  assert.equal(value.pingTimeout, 15);
  assert.equal(value.otherParticipants.length, 1);
  const [other] = value.otherParticipants;
  assert.equal(other.sid, persona.participantSid);
  assert.equal(other.metadata, '{"role":"persona"}');
  assert.ok(other.version >= 1);
  assert.equal(other.tracks.length, 1);
  const [track] = other.tracks;
  assert.deepEqual(
    { sid: track.sid, type: track.type, source: track.source, mimeType: track.mimeType, width: track.width, height: track.height, muted: track.muted },
    { sid: persona.trackSid, type: TrackType.VIDEO, source: TrackSource.CAMERA, mimeType: 'video/VP8', width: 320, height: 180, muted: false },
  );

  const offer = (await client.next('offer')).message;
  assert.equal(offer.case, 'offer');
  assert.equal(offer.value.type, 'offer');
  assert.equal(offer.value.id, 1);
  assert.deepEqual(Object.values(offer.value.midToTrackId), [persona.trackSid]);
  const sdp = offer.value.sdp;
  assert.match(sdp, /^m=application /m, 'the data channels give the offer an application section');
  assert.ok(sdp.includes(`a=msid:${persona.participantSid}|${persona.trackSid} `), 'stream id packs participant and track sid');
  const videoCodecs = [...sdp.matchAll(/^a=rtpmap:\d+ ([^/]+)\//gm)].map((m) => m[1]);
  assert.deepEqual([...new Set(videoCodecs)].sort(), ['VP8', 'rtx']);

  client.send({ case: 'pingReq', value: new Ping({ timestamp: 1234n, rtt: 0n }) });
  let pong;
  const trickles = [];
  while (!pong || trickles.length < 2) {
    const { message } = await client.next('pong_resp and trickles');
    if (message.case === 'pongResp') pong = message.value;
    if (message.case === 'trickle') trickles.push(message.value);
  }
  assert.equal(pong.lastPingTimestamp, 1234n);
  assert.ok(pong.timestamp > 0n);

  // Candidates are strict JSON with a string mid and a numeric index, and only on loopback.
  for (const trickle of trickles) {
    const init = JSON.parse(trickle.candidateInit);
    assert.equal(typeof init.sdpMid, 'string');
    assert.equal(typeof init.sdpMLineIndex, 'number');
    assert.match(init.candidate.split(' ')[4], /^(127\.|::1$)/, init.candidate);
  }
  for (const line of sdp.split('\r\n').filter((l) => l.startsWith('a=candidate:'))) {
    assert.match(line.split(' ')[4], /^(127\.|::1$)/, line);
  }

  client.send({ case: 'leave', value: {} });
  client.ws.close();
  await server.control.post('/end-room', { room });
});

test('a resume of a session the server does not hold is told to rejoin from scratch', async () => {
  const client = connect('/rtc?protocol=17&reconnect=1&sid=PA_gone', { authorization: `Bearer ${await tokenFor('resume', 'back')}` });
  await client.opened;
  const first = (await client.next('the first message')).message;
  assert.equal(first.case, 'leave');
  assert.equal(first.value.reason, DisconnectReason.STATE_MISMATCH);
  assert.equal(first.value.action, LeaveRequest_Action.RECONNECT);
  client.ws.close();
});

test('a resume takes the session up: reconnect first, then the participants, then an offer that restarts ICE', async () => {
  const room = 'resumed';
  const persona = await server.control.post('/publish', {
    room, identity: 'persona', metadata: '{"role":"persona"}', width: 160, height: 120, fps: 5,
  });
  const token = await tokenFor(room, 'again');
  const first = connect(`/rtc?protocol=17&access_token=${token}`);
  await first.opened;
  const join = (await first.next('join')).message.value;
  let offer;
  while (!offer) {
    const { message } = await first.next('the first offer');
    if (message.case === 'offer') offer = message.value;
  }
  const firstClosed = new Promise((resolve) => first.ws.once('close', resolve));

  const again = connect(`/rtc?protocol=17&reconnect=1&sid=${join.participant.sid}&access_token=${token}`);
  await again.opened;
  const answer = (await again.next('the reconnect answer')).message;
  assert.equal(answer.case, 'reconnect');
  const update = (await again.next('the participants')).message;
  assert.equal(update.case, 'update');
  assert.deepEqual(update.value.participants.map((p) => p.sid), [persona.participantSid]);
  let restart;
  while (!restart) {
    const { message } = await again.next('the ICE restart offer');
    if (message.case === 'offer') restart = message.value;
  }
  assert.equal(restart.id, offer.id + 1);
  const ufrag = (sdp) => sdp.match(/^a=ice-ufrag:(.*)$/m)[1];
  assert.notEqual(ufrag(restart.sdp), ufrag(offer.sdp), 'new ICE credentials');
  await firstClosed;

  const stats = await server.control.get(`/stats?room=${room}`);
  assert.equal(stats.joins.again, 1);
  assert.equal(stats.resumes.again, 1);
  const { participants } = await server.control.get(`/participants?room=${room}`);
  assert.deepEqual(participants.map((p) => p.sid), [join.participant.sid]);
  again.send({ case: 'leave', value: {} });
  again.ws.close();
  await server.control.post('/end-room', { room });
});

test('refusals are plain HTTP answers with the real texts, before any upgrade', async () => {
  const base = server.url.replace('ws://', 'http://');
  const good = await tokenFor('refusals', 'someone');
  const noJoin = new AccessToken(server.apiKey, server.apiSecret, { identity: 'watcher' });
  noJoin.addGrant({ roomJoin: false, room: 'refusals' });
  const noRoom = new AccessToken(server.apiKey, server.apiSecret, { identity: 'lost' });
  noRoom.addGrant({ roomJoin: true });
  const cases = [
    { query: '', headers: {}, status: 401, body: 'no permissions to access the room' },
    { query: '', headers: { authorization: good }, status: 401, body: 'invalid authorization header. Must start with Bearer ' },
    { query: '?access_token=garbage', headers: {}, status: 401, body: 'invalid authorization token' },
    { query: `?access_token=${await noJoin.toJwt()}`, headers: {}, status: 401, body: 'permissions denied' },
    { query: `?access_token=${await noRoom.toJwt()}`, headers: {}, status: 400, body: 'no room name' },
  ];
  for (const { query, headers, status, body } of cases) {
    const validate = await fetch(`${base}/rtc/validate${query}`, { headers });
    assert.deepEqual({ status: validate.status, body: await validate.text() }, { status, body }, `validate: ${body}`);
    const refused = await new Promise((resolve, reject) => {
      const ws = new WebSocket(`${server.url}/prefix/rtc${query}`, { headers });
      ws.once('open', () => reject(new Error(`upgraded although ${body}`)));
      ws.once('error', () => {});
      ws.once('unexpected-response', (_request, response) => {
        let text = '';
        response.on('data', (chunk) => (text += chunk));
        response.on('end', () => resolve({ status: response.statusCode, body: text }));
      });
    });
    assert.deepEqual(refused, { status, body }, `upgrade: ${body}`);
  }
  const v1 = await fetch(`${base}/rtc/v1/validate?access_token=${good}`);
  assert.equal(v1.status, 404, 'single peer connection is not offered, so clients fall back');
  assert.equal((await fetch(`${base}/rtc`)).status, 404, 'a plain GET is not a join');
  assert.equal((await fetch(`${base}/rtc/validate`, { headers: { authorization: `Bearer ${good}` } })).status, 200);
});

test('control calls refuse what they cannot do', async () => {
  const room = 'control-errors';
  await server.control.post('/publish', { room, identity: 'persona', metadata: {} });
  const cases = [
    ['/publish', { identity: 'x' }, 400],
    ['/publish', { room, identity: 'y', width: 0, height: 10 }, 400],
    ['/publish', { room, identity: 'persona' }, 409],
    ['/resize', { room: 'nowhere', identity: 'persona', width: 10, height: 10 }, 404],
    ['/resize', { room, identity: 'nobody', width: 10, height: 10 }, 404],
    ['/unpublish', { room, identity: 'nobody' }, 404],
    ['/end-room', { room, reason: 'NotAReason' }, 400],
    ['/end-room', { room, reason: 17 }, 400],
    ['/token', { room, identity: 'z', ttlSeconds: 'soon' }, 400],
    ['/storm', { room, identity: 'nobody', action: 'drop' }, 404],
    ['/refresh-token', { room, identity: 'nobody', token: 'x' }, 404],
  ];
  for (const [path, body, status] of cases) {
    await assert.rejects(server.control.post(path, body), new RegExp(`: ${status} `), `${path} ${JSON.stringify(body)}`);
  }
  await server.control.post('/unpublish', { room, identity: 'persona' });
  await assert.rejects(server.control.post('/unpublish', { room, identity: 'persona' }), /: 409 /);
  await server.control.post('/end-room', { room, reason: 4 });
  await assert.rejects(server.control.post('/end-room', { room }), /: 404 /);
});
