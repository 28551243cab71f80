// The official LiveKit Node SDK as a second, independent client: what it accepts and decodes
// from this server, a C++ client that passes against the same server can rely on.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { AccessToken } from 'livekit-server-sdk';
import {
  DisconnectReason, Room, RoomEvent, TrackKind, VideoBufferType, VideoStream, dispose,
} from '@livekit/rtc-node';
import { startRoomServer } from './room-server-process.mjs';

const DEADLINE_MS = 20000;
// VP8 at these sizes and the I420 -> RGBA conversion keep flat bars well within this.
const COLOUR_TOLERANCE = 40;
const PERSONA = '{"role":"persona"}';
// The agreed pattern: four bars of equal width, left to right.
const BARS = [[255, 0, 0], [0, 255, 0], [0, 0, 255], [255, 255, 255]];

let server;
before(async () => {
  server = await startRoomServer();
});
after(async () => {
  await server?.stop();
  await dispose();
});

function withDeadline(promise, what, ms = DEADLINE_MS) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// Resolves with the arguments of the next `event` that satisfies `match`; set up before acting.
function nextEvent(room, event, match = () => true) {
  return withDeadline(new Promise((resolve) => {
    const listener = (...args) => {
      if (!match(...args)) return;
      room.off(event, listener);
      resolve(args);
    };
    room.on(event, listener);
  }), event);
}

// Reads decoded frames until one has the wanted size, and returns it as RGBA.
async function frameOfSize(track, width, height) {
  const stream = new VideoStream(track);
  try {
    return await withDeadline((async () => {
      for await (const { frame } of stream) {
        if (frame.width === width && frame.height === height) return frame.convert(VideoBufferType.RGBA);
      }
      throw new Error('video stream ended');
    })(), `a ${width}x${height} frame`);
  } finally {
    await stream.cancel().catch(() => {});
  }
}

function assertTestPattern(rgba) {
  const y = Math.floor(rgba.height / 2);
  BARS.forEach((colour, bar) => {
    const x = Math.floor(((2 * bar + 1) * rgba.width) / 8);
    const offset = (y * rgba.width + x) * 4;
    const seen = [...rgba.data.subarray(offset, offset + 3)];
    colour.forEach((expected, channel) => {
      assert.ok(Math.abs(seen[channel] - expected) <= COLOUR_TOLERANCE,
        `bar ${bar} at x=${x} of ${rgba.width}x${rgba.height}: saw ${seen}, expected ${colour}`);
    });
  });
}

test('the SDK joins, decodes the persona video, follows its changes and leaves with the room', async () => {
  const roomName = 'sdk-room';
  const published = await server.control.post('/publish', {
    room: roomName, identity: 'persona', metadata: { role: 'persona' }, width: 320, height: 240, fps: 30,
  });
  const { token } = await server.control.post('/token', { room: roomName, identity: 'viewer', name: 'Viewer' });

  const room = new Room();
  const subscribed = nextEvent(room, RoomEvent.TrackSubscribed);
  // An http URL with a path prefix: the SDK derives ".../base/rtc" and the server matches the suffix.
  await withDeadline(room.connect(server.url.replace('ws://', 'http://') + '/base', token, { autoSubscribe: true, dynacast: false }), 'connect');
  const [track, publication, participant] = await subscribed;
  assert.equal(track.kind, TrackKind.KIND_VIDEO);
  assert.equal(publication.sid, published.trackSid);
  assert.equal(participant.sid, published.participantSid);
  assert.equal(participant.identity, 'persona');
  assert.equal(participant.metadata, PERSONA);
  assertTestPattern(await frameOfSize(track, 320, 240));

  const { participants } = await server.control.get(`/participants?room=${roomName}`);
  assert.deepEqual(participants.map(({ identity, state }) => ({ identity, state })), [{ identity: 'viewer', state: 'ACTIVE' }]);

  await server.control.post('/resize', { room: roomName, identity: 'persona', width: 640, height: 360 });
  assertTestPattern(await frameOfSize(track, 640, 360));

  const events = [];
  const unsubscribed = nextEvent(room, RoomEvent.TrackUnsubscribed).then((args) => (events.push('unsubscribed'), args));
  const unpublished = nextEvent(room, RoomEvent.TrackUnpublished).then((args) => (events.push('unpublished'), args));
  await server.control.post('/unpublish', { room: roomName, identity: 'persona' });
  const [[, unsubscribedPublication], [unpublishedPublication]] = await Promise.all([unsubscribed, unpublished]);
  assert.deepEqual(events, ['unsubscribed', 'unpublished']);
  assert.equal(unsubscribedPublication.sid, published.trackSid);
  assert.equal(unpublishedPublication.sid, published.trackSid);

  // Publishing again while the SDK is in the room takes a renegotiation with a new offer.
  const resubscribed = nextEvent(room, RoomEvent.TrackSubscribed);
  const republished = await server.control.post('/publish', {
    room: roomName, identity: 'persona', metadata: { role: 'persona' }, width: 480, height: 270, fps: 15,
  });
  const [newTrack, newPublication] = await resubscribed;
  assert.equal(newPublication.sid, republished.trackSid);
  assert.notEqual(republished.trackSid, published.trackSid);
  assertTestPattern(await frameOfSize(newTrack, 480, 270));

  const disconnected = nextEvent(room, RoomEvent.Disconnected);
  await server.control.post('/end-room', { room: roomName, reason: 'RoomDeleted' });
  const [reason] = await disconnected;
  assert.equal(reason, DisconnectReason.ROOM_DELETED);

  assert.deepEqual(await server.control.get(`/participants?room=${roomName}`), { participants: [] });
  const stats = await server.control.get(`/stats?room=${roomName}`);
  assert.equal(stats.joins.viewer, 1);
  assert.equal(stats.leaves.viewer, 1);
  assert.ok(stats.pings.viewer >= 1, 'the SDK pings as soon as it is connected');
  await room.disconnect();
});

test('the SDK resumes its session after its signalling is dropped and goes on decoding the video', async () => {
  const roomName = 'sdk-resume';
  await server.control.post('/publish', {
    room: roomName, identity: 'persona', metadata: { role: 'persona' }, width: 320, height: 240, fps: 30,
  });
  const { token } = await server.control.post('/token', { room: roomName, identity: 'viewer' });
  const room = new Room();
  const subscribed = nextEvent(room, RoomEvent.TrackSubscribed);
  await withDeadline(room.connect(server.url, token, { autoSubscribe: true, dynacast: false }), 'connect');
  const [track, publication] = await subscribed;
  assertTestPattern(await frameOfSize(track, 320, 240));
  const sid = room.localParticipant.sid;

  const reconnecting = nextEvent(room, RoomEvent.Reconnecting);
  const reconnected = nextEvent(room, RoomEvent.Reconnected);
  let lost = false;
  room.on(RoomEvent.Disconnected, () => (lost = true));
  room.on(RoomEvent.TrackUnsubscribed, () => (lost = true));
  await server.control.post('/drop-signal', { room: roomName, identity: 'viewer' });
  await reconnecting;
  await reconnected;
  assertTestPattern(await frameOfSize(track, 320, 240));
  assert.equal(lost, false, 'a resume keeps the room and the subscription');
  assert.equal(room.remoteParticipants.get('persona')?.trackPublications.get(publication.sid)?.sid, publication.sid);

  const stats = await server.control.get(`/stats?room=${roomName}`);
  assert.equal(stats.joins.viewer, 1, 'a resume is no new join');
  assert.equal(stats.resumes.viewer, 1);
  const { participants } = await server.control.get(`/participants?room=${roomName}`);
  assert.deepEqual(participants.map((p) => p.sid), [sid]);
  await room.disconnect();
});

test('the SDK is refused before the upgrade for a bad or an expired token', async () => {
  const roomName = 'refusals';
  const { token: expired } = await server.control.post('/token', { room: roomName, identity: 'late', ttlSeconds: -120 });
  const forged = new AccessToken(server.apiKey, 'not-the-secret', { identity: 'forger' });
  forged.addGrant({ roomJoin: true, room: roomName });
  const unknownKey = new AccessToken('APIunknown', server.apiSecret, { identity: 'stranger' });
  unknownKey.addGrant({ roomJoin: true, room: roomName });
  const cases = [
    { what: 'expired', token: expired, text: 'invalid authorization token: "exp" claim timestamp check failed' },
    { what: 'bad signature', token: await forged.toJwt(), text: 'invalid authorization token: signature verification failed' },
    { what: 'unknown key', token: await unknownKey.toJwt(), text: 'invalid API key' },
  ];
  for (const { what, token, text } of cases) {
    const room = new Room();
    await assert.rejects(withDeadline(room.connect(server.url, token, { autoSubscribe: true }), `refusal (${what})`),
      (error) => error.message.includes(`401 Unauthorized - ${text}`), what);
    await room.disconnect().catch(() => {});
  }
  assert.deepEqual(await server.control.get(`/participants?room=${roomName}`), { participants: [] });
});

test('a second join with the same identity replaces the first; a client leave is seen by the control', async () => {
  const roomName = 'duplicates';
  const token = async () => (await server.control.post('/token', { room: roomName, identity: 'twin' })).token;
  const first = new Room();
  await withDeadline(first.connect(server.url, await token()), 'first connect');
  const replaced = nextEvent(first, RoomEvent.Disconnected);
  const second = new Room();
  await withDeadline(second.connect(server.url, await token()), 'second connect');
  const [reason] = await replaced;
  assert.equal(reason, DisconnectReason.DUPLICATE_IDENTITY);
  const { participants } = await server.control.get(`/participants?room=${roomName}`);
  assert.deepEqual(participants.map((p) => p.sid), [second.localParticipant.sid]);

  await second.disconnect();
  const stats = await withDeadline((async () => {
    for (;;) {
      const current = await server.control.get(`/stats?room=${roomName}`);
      if (current.leaves?.twin === 2) return current;
      await new Promise((resolve) => setImmediate(resolve));
    }
  })(), 'the second leave');
  assert.equal(stats.joins.twin, 2);
  // The replaced client may or may not answer before its socket closes; the leaving one does.
  assert.equal(stats.leaveRequests.twin.at(-1), 'ClientInitiated');
  assert.deepEqual(await server.control.get(`/participants?room=${roomName}`), { participants: [] });
});
