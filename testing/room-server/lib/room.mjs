import { ParticipantInfo, ParticipantInfo_State, Room as RoomInfo, TrackInfo, TrackType } from '@livekit/protocol';
import { newSid } from './ids.mjs';
import { log } from './log.mjs';

export class ControlError extends Error {
  constructor(status, text) {
    super(text);
    this.status = status;
  }
}

// Counters per room name, kept after the room ends so a test can read them afterwards.
export class RoomStats {
  constructor() {
    this.counters = {};
  }

  count(counter, identity) {
    const byIdentity = (this.counters[counter] ??= {});
    byIdentity[identity] = (byIdentity[identity] ?? 0) + 1;
  }

  record(list, identity, value) {
    const byIdentity = (this.counters[list] ??= {});
    (byIdentity[identity] ??= []).push(value);
  }

  toJSON() {
    return this.counters;
  }
}

// What a client's subscriber is offered of a simulated participant: its video, then its audio.
function tracksOf(participant) {
  return [participant.video, participant.audio]
    .filter(Boolean)
    .map((track) => ({
      participantSid: participant.sid, trackSid: track.sid, mediaTrack: track.mediaTrack, audio: track === participant.audio,
    }));
}

// One room: the clients joined over signalling and the participants the server simulates.
export class Room {
  constructor(name, stats) {
    this.name = name;
    this.sid = newSid('RM_');
    this.stats = stats;
    this.createdAtMs = Date.now();
    this.clients = new Map();
    this.simulated = new Map();
    // Client identities that are sent away again whenever they come back (see ClientSession.stormAgain).
    this.storms = new Map();
    this.ended = false;
  }

  proto() {
    const visibleClients = [...this.clients.values()].filter((c) => !c.hidden);
    return new RoomInfo({
      sid: this.sid,
      name: this.name,
      emptyTimeout: 300,
      departureTimeout: 20,
      creationTime: BigInt(Math.floor(this.createdAtMs / 1000)),
      creationTimeMs: BigInt(this.createdAtMs),
      numParticipants: visibleClients.length + this.simulated.size,
      numPublishers: [...this.simulated.values()].filter((s) => tracksOf(s).length > 0).length,
    });
  }

  participantsFor(session) {
    const clients = [...this.clients.values()].filter((c) => c !== session && !c.hidden).map((c) => c.info());
    return [...clients, ...[...this.simulated.values()].map((s) => s.info())];
  }

  // Every published track of every simulated participant, video and audio.
  publishedTracks() {
    return [...this.simulated.values()].flatMap(tracksOf);
  }

  broadcast(info, exceptSid) {
    for (const client of this.clients.values()) {
      if (client.sid !== exceptSid && !client.closed) client.sendUpdate([info]);
    }
  }

  // A second join with the same identity replaces the first, as on the real server.
  async addClient(session) {
    const previous = [...this.clients.values()].find((c) => c.identity === session.identity);
    if (previous) await previous.disconnect(2 /* DUPLICATE_IDENTITY */);
    // The newcomer may have gone, or the room ended, while the older one was being closed.
    if (session.closed) return;
    if (this.ended) throw new Error('the room ended while joining');
    this.clients.set(session.sid, session);
    if (!session.hidden) this.broadcast(session.info(), session.sid);
  }

  removeClient(session, reason) {
    if (this.clients.get(session.sid) !== session) return;
    this.clients.delete(session.sid);
    if (!session.hidden) this.broadcast(session.disconnectedInfo(reason), session.sid);
  }

  clientList() {
    return [...this.clients.values()].map((c) => ({
      identity: c.identity,
      sid: c.sid,
      state: ParticipantInfo_State[c.state],
    }));
  }

  simulatedParticipant(identity) {
    const participant = this.simulated.get(identity);
    if (!participant) throw new ControlError(404, `no simulated participant "${identity}" in room "${this.name}"`);
    return participant;
  }

  // The participant's new track is announced before any client is offered it: SDKs drop a
  // track whose participant they do not know yet.
  publish(participant, { width, height, fps, audio = false }) {
    this.simulated.set(participant.identity, participant);
    const video = participant.publish({ width, height, fps });
    if (audio) participant.publishAudio();
    this.broadcast(participant.info());
    for (const published of tracksOf(participant)) {
      for (const client of this.clients.values()) client.trackPublished(published);
    }
    log.info(`${this.name}/${participant.identity} published ${video.sid} ${width}x${height}@${fps}`);
    return video;
  }

  resize(identity, width, height) {
    const participant = this.simulatedParticipant(identity);
    if (!participant.video) throw new ControlError(409, `"${identity}" has no published video`);
    participant.resize(width, height);
    this.broadcast(participant.info());
    log.info(`${this.name}/${identity} resized to ${width}x${height}`);
  }

  // The update without the track comes first (clients then raise unsubscribed and unpublished);
  // the sender is removed in the following offer.
  unpublish(identity) {
    const participant = this.simulatedParticipant(identity);
    if (!participant.video) throw new ControlError(409, `"${identity}" has no published video`);
    const audioSid = participant.audio?.sid;
    const video = participant.unpublish();
    this.broadcast(participant.info());
    for (const client of this.clients.values()) {
      client.trackUnpublished(video.sid);
      if (audioSid) client.trackUnpublished(audioSid);
    }
    log.info(`${this.name}/${identity} unpublished ${video.sid}`);
  }

  // Misbehaviour for clients' bounds: one update announcing `count` participants that do not
  // exist, each with a video track.
  flood(count) {
    const infos = Array.from({ length: count }, (_, i) => new ParticipantInfo({
      sid: `PA_flood${i}`,
      identity: `flood-${i}`,
      state: ParticipantInfo_State.ACTIVE,
      version: 1,
      tracks: [new TrackInfo({ sid: `TR_flood${i}`, type: TrackType.VIDEO })],
    }));
    for (const client of this.clients.values()) client.sendUpdate(infos);
    log.info(`${this.name}: flooded with ${count} participants`);
  }

  async end(reason) {
    this.ended = true;
    await Promise.all([...this.clients.values()].map((c) => c.disconnect(reason)));
    for (const participant of this.simulated.values()) participant.stop();
    this.simulated.clear();
  }
}

// Rooms by name, created on first use (a join or a publish) and removed when ended.
export class Rooms {
  constructor() {
    this.rooms = new Map();
    this.statsByName = new Map();
  }

  stats(name) {
    let stats = this.statsByName.get(name);
    if (!stats) {
      stats = new RoomStats();
      this.statsByName.set(name, stats);
    }
    return stats;
  }

  get(name) {
    return this.rooms.get(name);
  }

  getOrCreate(name) {
    let room = this.rooms.get(name);
    if (!room) {
      room = new Room(name, this.stats(name));
      this.rooms.set(name, room);
      log.info(`room ${name} created (${room.sid})`);
    }
    return room;
  }

  async end(name, reason) {
    const room = this.rooms.get(name);
    if (!room) throw new ControlError(404, `no room "${name}"`);
    this.rooms.delete(name);
    await room.end(reason);
    log.info(`room ${name} ended`);
  }

  async endAll(reason) {
    await Promise.all([...this.rooms.keys()].map((name) => this.end(name, reason)));
  }
}
