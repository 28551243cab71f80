import {
  ClientConfigSetting, ClientConfiguration, DisconnectReason, JoinResponse, LeaveRequest,
  LeaveRequest_Action, ParticipantInfo, ParticipantInfo_State, ParticipantPermission,
  ParticipantUpdate, Pong, ReconnectResponse, ServerInfo, ServerInfo_Edition, SignalRequest, SignalResponse,
  SignalTarget,
} from '@livekit/protocol';
import { WebSocket } from 'ws';
import { newSid } from './ids.mjs';
import { reasonName } from './disconnect-reason.mjs';
import { log } from './log.mjs';
import { PeerLink } from './peer-link.mjs';

export const PING_INTERVAL_SECONDS = 5;
export const PING_TIMEOUT_SECONDS = 15;
const CLOSE_DEADLINE_MS = 2000;
// How long a client whose signalling went away keeps its place for a resume.
export const RESUME_GRACE_MS = 10000;
const SERVER_PROTOCOL = 16;
const SERVER_VERSION = '1.13.5';

const KINDS = { standard: 0, ingress: 1, egress: 2, sip: 3, agent: 4, connector: 7, bridge: 8 };

export function serverInfo() {
  return new ServerInfo({ edition: ServerInfo_Edition.Standard, version: SERVER_VERSION, protocol: SERVER_PROTOCOL, nodeId: 'ND_test' });
}

// Sends one signal response in the framing the client last used (binary unless it wrote JSON).
export function sendSignal(ws, message, json = false) {
  if (ws.readyState !== WebSocket.OPEN) return;
  const response = new SignalResponse({ message });
  ws.send(json ? response.toJsonString() : response.toBinary());
}

// Closes the socket after what was sent has been flushed; gives up waiting after a deadline.
export function closeSocket(ws) {
  return new Promise((resolve) => {
    if (ws.readyState === WebSocket.CLOSED) return resolve();
    const timer = setTimeout(() => {
      ws.terminate();
      resolve();
    }, CLOSE_DEADLINE_MS);
    ws.once('close', () => {
      clearTimeout(timer);
      resolve();
    });
    ws.close(1000);
  });
}

// One joined client: its signal socket, its participant record and its peer connections.
export class ClientSession {
  constructor({ ws, room, grant, params, stats }) {
    this.ws = ws;
    this.room = room;
    this.stats = stats;
    this.sid = newSid('PA_');
    this.identity = grant.identity;
    this.name = grant.name;
    this.metadata = grant.metadata;
    this.kind = KINDS[grant.kind] ?? 0;
    this.hidden = grant.hidden;
    this.permission = new ParticipantPermission({
      canSubscribe: grant.canSubscribe,
      canPublish: grant.canPublish,
      canPublishData: grant.canPublishData,
      canUpdateMetadata: grant.canUpdateMetadata,
      hidden: grant.hidden,
    });
    this.state = ParticipantInfo_State.JOINED;
    this.version = 1;
    this.joinedAtMs = Date.now();
    this.protocol = Number.parseInt(params.get('protocol') ?? '0', 10) || 0;
    const autoSubscribe = params.get('auto_subscribe');
    this.autoSubscribe = autoSubscribe === null || autoSubscribe === '1' || autoSubscribe === 'true';
    this.subscriberPrimary = this.protocol > 2 && grant.canSubscribe;
    this.json = false;
    this.ending = false;
    this.joined = false;
    this.closed = false;
    this.subscriber = undefined;
    this.publisher = undefined;
    this.graceTimer = undefined;
    this.label = `${room.name}/${this.identity} ${this.sid}`;
  }

  info() {
    return new ParticipantInfo({
      sid: this.sid,
      identity: this.identity,
      name: this.name,
      state: this.state,
      metadata: this.metadata,
      joinedAt: BigInt(Math.floor(this.joinedAtMs / 1000)),
      joinedAtMs: BigInt(this.joinedAtMs),
      version: this.version,
      permission: this.permission,
      kind: this.kind,
      clientProtocol: 0,
    });
  }

  send(message) {
    if (!this.silent) sendSignal(this.ws, message, this.json);
  }

  // Only the current socket speaks for the session: one replaced by a resume is ignored.
  attach(ws) {
    this.ws = ws;
    ws.on('message', (data, isBinary) => ws === this.ws && this.onMessage(data, isBinary));
    ws.on('close', () => ws === this.ws && this.signalClosed());
    ws.on('error', (error) => log.warn(`${this.label}: socket: ${error.message}`));
  }

  // A client whose media never connected has nothing to resume; one whose media did keeps
  // its place for a while, as on the real server.
  signalClosed() {
    if (this.ending || this.closed) return;
    if (!this.subscriber?.connected && !this.publisher?.connected) {
      this.leave(DisconnectReason.SIGNAL_CLOSE);
      return;
    }
    log.info(`${this.label}: signalling closed, kept ${RESUME_GRACE_MS} ms for a resume`);
    clearTimeout(this.graceTimer);
    this.graceTimer = setTimeout(() => this.leave(DisconnectReason.SIGNAL_CLOSE), RESUME_GRACE_MS);
  }

  // Whether a resume can take this session up: it is still in the room and its media is there.
  resumable() {
    return !this.closed && !this.ending && !(this.subscriber?.closed);
  }

  // The client is back on a new socket with the resume flags: it is told so, gets the room's
  // participants again and a new offer that restarts ICE on its subscriber connection.
  resume(ws) {
    clearTimeout(this.graceTimer);
    this.graceTimer = undefined;
    this.silent = false;
    const old = this.ws;
    this.attach(ws);
    if (old.readyState !== WebSocket.CLOSED) old.terminate();
    this.stats.count('resumes', this.identity);
    log.info(`${this.label} resumed`);
    this.send({
      case: 'reconnect',
      value: new ReconnectResponse({ iceServers: [], clientConfiguration: new ClientConfiguration({}), serverInfo: serverInfo() }),
    });
    this.sendUpdate(this.room.participantsFor(this));
    this.subscriber?.restartIce();
    this.stormAgain('resumed');
  }

  async start() {
    this.attach(this.ws);
    await this.room.addClient(this);
    if (this.closed) return;
    this.joined = true;
    this.stats.count('joins', this.identity);
    log.info(`${this.label} joined (protocol ${this.protocol})`);

    this.send({
      case: 'join',
      value: new JoinResponse({
        room: this.room.proto(),
        participant: this.info(),
        otherParticipants: this.room.participantsFor(this),
        serverVersion: SERVER_VERSION,
        iceServers: [],
        subscriberPrimary: this.subscriberPrimary,
        fastPublish: false,
        pingInterval: PING_INTERVAL_SECONDS,
        pingTimeout: PING_TIMEOUT_SECONDS,
        serverInfo: serverInfo(),
        clientConfiguration: new ClientConfiguration({ resumeConnection: ClientConfigSetting.ENABLED }),
      }),
    });

    if (this.permission.canSubscribe) {
      this.subscriber = PeerLink.subscriber({
        label: `${this.label} subscriber`,
        send: (message) => this.send(message),
        onConnected: () => this.subscriberPrimary && this.becomeActive(),
      });
      // Every track there is goes into the first offer.
      const published = this.autoSubscribe ? this.room.publishedTracks() : [];
      for (const track of published) this.subscriber.addVideo(track, { negotiate: false });
      if (this.subscriberPrimary || published.length > 0) this.subscriber.negotiate();
    }
  }

  becomeActive() {
    if (this.closed || this.state === ParticipantInfo_State.ACTIVE) return;
    this.state = ParticipantInfo_State.ACTIVE;
    this.version++;
    log.info(`${this.label} active`);
    this.room.broadcast(this.info(), this.sid);
    this.stormAgain('active');
  }

  // Misbehaviour for clients' bounds: while a storm is armed for this identity, a client that
  // is back is sent away again at once: its socket dropped or a leave with RESUME right after a
  // resume, a leave with RECONNECT as soon as a (re)join's media has connected.
  stormAgain(back) {
    const action = this.room.storms.get(this.identity);
    if (action === undefined || this.closed || this.ending) return;
    const reason = DisconnectReason.CONNECTION_TIMEOUT;
    if (back === 'resumed' && action === 'drop') setImmediate(() => this.dropSignal());
    else if (back === 'resumed' && action === LeaveRequest_Action.RESUME) this.sendLeave(reason, action);
    else if (back === 'active' && action === LeaveRequest_Action.RECONNECT) this.sendLeave(reason, action);
  }

  // The server hands the client a new access token, whatever its text.
  refreshToken(token) {
    this.send({ case: 'refreshToken', value: token });
  }

  sendUpdate(infos) {
    this.send({ case: 'update', value: new ParticipantUpdate({ participants: infos }) });
  }

  // A track published in the room; subscribed at once unless the client chose what to subscribe.
  trackPublished(published) {
    if (this.autoSubscribe && this.subscriber) this.subscriber.addVideo(published);
  }

  trackUnpublished(trackSid) {
    if (this.subscriber?.hasVideo(trackSid)) this.subscriber.removeVideo(trackSid);
  }

  updateSubscription({ trackSids, subscribe, participantTracks }) {
    if (!this.subscriber) return;
    const sids = [...trackSids, ...participantTracks.flatMap((p) => p.trackSids)];
    for (const trackSid of new Set(sids)) {
      if (subscribe && !this.subscriber.hasVideo(trackSid)) {
        const published = this.room.publishedTracks().find((p) => p.trackSid === trackSid);
        if (published) this.subscriber.addVideo(published);
      } else if (!subscribe && this.subscriber.hasVideo(trackSid)) {
        this.subscriber.removeVideo(trackSid);
      }
    }
  }

  onMessage(data, isBinary) {
    if (this.closed) return;
    let request;
    try {
      request = isBinary ? SignalRequest.fromBinary(new Uint8Array(data)) : SignalRequest.fromJsonString(data.toString('utf8'));
      this.json = !isBinary;
    } catch (error) {
      log.warn(`${this.label}: unreadable signal request: ${error.message}`);
      return;
    }
    const { case: kind, value } = request.message;
    // After the server's own leave only the client's answering leave is still of interest.
    if (this.ending && kind !== 'leave') return;
    switch (kind) {
      case 'answer':
        this.stats.count('answers', this.identity);
        this.subscriber?.applyAnswer(value);
        break;
      case 'offer':
        this.publisher ??= PeerLink.publisher({
          label: `${this.label} publisher`,
          send: (message) => this.send(message),
          onConnected: () => !this.subscriberPrimary && this.becomeActive(),
        });
        this.publisher.answerOffer(value);
        break;
      case 'trickle': {
        const link = value.target === SignalTarget.SUBSCRIBER ? this.subscriber : this.publisher;
        link?.addRemoteCandidate(value.candidateInit);
        break;
      }
      case 'ping':
        this.stats.count('pings', this.identity);
        this.send({ case: 'pong', value: BigInt(Date.now()) });
        break;
      case 'pingReq':
        this.stats.count('pings', this.identity);
        this.send({ case: 'pongResp', value: new Pong({ lastPingTimestamp: value.timestamp, timestamp: BigInt(Date.now()) }) });
        break;
      case 'subscription':
        this.updateSubscription(value);
        break;
      case 'trackSetting':
        this.stats.count('trackSettings', this.identity);
        if (value.disabled) for (const sid of value.trackSids) this.stats.record('disabledTracks', this.identity, sid);
        break;
      case 'syncState':
        this.stats.count('syncStates', this.identity);
        break;
      case 'leave':
        this.stats.record('leaveRequests', this.identity, reasonName(value.reason));
        if (this.ending) break;
        this.leave(value.reason || DisconnectReason.CLIENT_INITIATED);
        closeSocket(this.ws);
        break;
      default:
        log.debug(`${this.label}: ignored ${kind}`);
    }
  }

  // The participant is gone from the room: others are told, its connections closed.
  leave(reason) {
    if (this.closed) return;
    this.closed = true;
    clearTimeout(this.graceTimer);
    this.state = ParticipantInfo_State.DISCONNECTED;
    this.version++;
    if (this.joined) {
      this.stats.count('leaves', this.identity);
      log.info(`${this.label} left (${reasonName(reason)})`);
      this.room.removeClient(this, reason);
    }
    this.subscriber?.close();
    this.publisher?.close();
  }

  // Server-initiated end: the leave goes out first, the socket closes once it is flushed, and
  // the peer connections last, so the client learns the reason before its media stops.
  async disconnect(reason) {
    if (this.closed || this.ending) return;
    this.ending = true;
    this.send({
      case: 'leave',
      value: new LeaveRequest({ canReconnect: false, reason, action: LeaveRequest_Action.DISCONNECT }),
    });
    await closeSocket(this.ws);
    this.leave(reason);
  }

  // A leave with an action other than DISCONNECT: the socket closes after it, and the session
  // is kept for a resume (RESUME) or dropped, so that the client joins afresh (RECONNECT).
  async sendLeave(reason, action) {
    if (action === LeaveRequest_Action.DISCONNECT) return this.disconnect(reason);
    if (this.closed || this.ending) return;
    const keep = action === LeaveRequest_Action.RESUME;
    if (!keep) this.ending = true;
    this.send({ case: 'leave', value: new LeaveRequest({ canReconnect: true, reason, action }) });
    await closeSocket(this.ws);
    if (!keep) this.leave(reason);
  }

  // The signalling socket goes as on a network failure: no leave, no closing handshake.
  dropSignal() {
    this.ws.terminate();
  }

  // The server sends the client nothing more, pongs included, until it resumes.
  silence() {
    this.silent = true;
  }

  // The server loses the media: its subscriber connection closes under the client, which can
  // no longer be resumed and has to join afresh.
  dropMedia() {
    this.subscriber?.close();
  }

  disconnectedInfo(reason) {
    const info = this.info();
    info.disconnectReason = reason;
    return info;
  }
}
