import wrtc from '@roamhq/wrtc';
import { SessionDescription, SignalTarget, TrickleRequest } from '@livekit/protocol';
import { isLoopbackCandidate, keepLoopbackCandidates } from './loopback-ice.mjs';
import { log } from './log.mjs';

const { RTCPeerConnection, RTCRtpSender, MediaStream } = wrtc;

// TrackInfo promises VP8, so the server's offers carry nothing else (rtx rides along).
const VP8_ONLY = RTCRtpSender.getCapabilities('video').codecs.filter((c) => /^video\/(VP8|rtx)$/i.test(c.mimeType));

// One of a client's two peer connections. The subscriber link is offered by the server and
// carries the tracks the client subscribes to; the publisher link answers the client's offers.
// Every operation on the connection runs in order on one chain, so that tracks added while an
// offer is out, answers and candidates never interleave.
export class PeerLink {
  constructor({ target, label, send, onConnected, bundlePolicy = 'balanced' }) {
    this.target = target;
    this.label = label;
    this.send = send;
    this.onConnected = onConnected;
    this.pc = new RTCPeerConnection({ iceServers: [], bundlePolicy });
    this.chain = Promise.resolve();
    this.pendingCandidates = [];
    this.transceivers = new Map();
    this.offerId = 0;
    this.awaitingAnswer = false;
    this.renegotiate = false;
    this.connected = false;
    this.closed = false;

    this.pc.onicecandidate = (event) => {
      const candidate = event.candidate;
      // The end of gathering is not sent: clients parse every trickle strictly.
      if (!candidate || !candidate.candidate || !isLoopbackCandidate(candidate.candidate)) return;
      const init = { candidate: candidate.candidate, sdpMid: candidate.sdpMid ?? '0', sdpMLineIndex: candidate.sdpMLineIndex ?? 0 };
      this.send({ case: 'trickle', value: new TrickleRequest({ candidateInit: JSON.stringify(init), target: this.target }) });
    };
    this.pc.oniceconnectionstatechange = () => {
      const state = this.pc.iceConnectionState;
      log.debug(`${label}: ice ${state}`);
      if ((state === 'connected' || state === 'completed') && !this.connected) {
        this.connected = true;
        this.onConnected?.();
      }
    };
  }

  // The server offers: like a real server, which has one ICE transport for the whole bundle, it
  // gathers and trickles candidates for the bundle only, none for sections the bundle carries.
  static subscriber(options) {
    const link = new PeerLink({ ...options, target: SignalTarget.SUBSCRIBER, bundlePolicy: 'max-bundle' });
    link.reliable = link.pc.createDataChannel('_reliable', { ordered: true });
    link.pc.createDataChannel('_lossy', { ordered: false, maxRetransmits: 0 });
    return link;
  }

  static publisher(options) {
    return new PeerLink({ ...options, target: SignalTarget.PUBLISHER });
  }

  run(step) {
    this.chain = this.chain.then(async () => {
      if (!this.closed) await step();
    }).catch((error) => log.warn(`${this.label}: ${error.message}`));
    return this.chain;
  }

  addVideo({ trackSid, participantSid, mediaTrack, audio = false }, { negotiate = true } = {}) {
    this.run(() => {
      // The stream id packs participant and track sid, which is how clients match the track.
      const stream = new MediaStream({ id: `${participantSid}|${trackSid}` });
      const transceiver = this.pc.addTransceiver(mediaTrack, { direction: 'sendonly', streams: [stream] });
      if (!audio) transceiver.setCodecPreferences(VP8_ONLY);
      this.transceivers.set(trackSid, transceiver);
    });
    if (negotiate) this.negotiate();
  }

  removeVideo(trackSid) {
    this.run(() => {
      const transceiver = this.transceivers.get(trackSid);
      if (!transceiver) return;
      this.transceivers.delete(trackSid);
      this.pc.removeTrack(transceiver.sender);
    });
    this.negotiate();
  }

  hasVideo(trackSid) {
    return this.transceivers.has(trackSid);
  }

  // A new offer never goes out before the previous one is answered; changes made meanwhile
  // are folded into one offer after the answer.
  negotiate({ iceRestart = false } = {}) {
    if (this.awaitingAnswer && !iceRestart) {
      this.renegotiate = true;
      return;
    }
    this.awaitingAnswer = true;
    this.run(async () => {
      const offer = await this.pc.createOffer({ iceRestart });
      await this.pc.setLocalDescription(offer);
      const midToTrackId = {};
      for (const [trackSid, transceiver] of this.transceivers) {
        if (transceiver.mid !== null) midToTrackId[transceiver.mid] = trackSid;
      }
      this.offerId++;
      this.send({
        case: 'offer',
        value: new SessionDescription({ type: 'offer', sdp: keepLoopbackCandidates(offer.sdp), id: this.offerId, midToTrackId }),
      });
    });
  }

  // After a resume: the client may never have seen the offer that was out, so a new one goes
  // out at once, with new ICE credentials.
  restartIce() {
    this.renegotiate = false;
    this.negotiate({ iceRestart: true });
  }

  applyAnswer(description) {
    // Clients answer with the offer's id or with 0; anything else answers an older offer.
    if (!this.awaitingAnswer || (description.id !== 0 && description.id !== this.offerId)) {
      log.debug(`${this.label}: ignored answer ${description.id}`);
      return;
    }
    this.run(async () => {
      await this.pc.setRemoteDescription({ type: 'answer', sdp: keepLoopbackCandidates(description.sdp) });
      await this.flushCandidates();
      this.awaitingAnswer = false;
      if (this.renegotiate) {
        this.renegotiate = false;
        this.negotiate();
      }
    });
  }

  answerOffer(description) {
    this.run(async () => {
      await this.pc.setRemoteDescription({ type: 'offer', sdp: keepLoopbackCandidates(description.sdp) });
      await this.flushCandidates();
      const answer = await this.pc.createAnswer();
      await this.pc.setLocalDescription(answer);
      this.send({
        case: 'answer',
        value: new SessionDescription({ type: 'answer', sdp: keepLoopbackCandidates(answer.sdp), id: description.id }),
      });
    });
  }

  // Clients trickle before their answer arrives, so candidates wait for the remote description.
  addRemoteCandidate(candidateInit) {
    let init;
    try {
      init = JSON.parse(candidateInit);
    } catch {
      log.warn(`${this.label}: unreadable candidate`);
      return;
    }
    if (!init || typeof init.candidate !== 'string' || !isLoopbackCandidate(init.candidate)) return;
    this.run(async () => {
      if (this.pc.remoteDescription) await this.pc.addIceCandidate(init);
      else this.pendingCandidates.push(init);
    });
  }

  async flushCandidates() {
    const pending = this.pendingCandidates;
    this.pendingCandidates = [];
    for (const init of pending) {
      await this.pc.addIceCandidate(init).catch((error) => log.warn(`${this.label}: candidate: ${error.message}`));
    }
  }

  // Sends `bytes` of data packets on the reliable channel, never more than a few chunks ahead of
  // what the client has taken, and resolves once the client's side has acknowledged all of it.
  async flood(bytes) {
    const channel = this.reliable;
    if (channel?.readyState === 'connecting') {
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, 10000);
        channel.addEventListener('open', () => (clearTimeout(timer), resolve()), { once: true });
      });
    }
    if (!channel || channel.readyState !== 'open') throw new Error('the data channel is not open');
    const chunk = new Uint8Array(16 * 1024);
    const drained = async (limit) => {
      const deadline = Date.now() + 30000;
      while (channel.bufferedAmount > limit) {
        if (channel.readyState !== 'open' || Date.now() > deadline) return;
        await new Promise((resolve) => setTimeout(resolve, 2));
      }
    };
    for (let sent = 0; sent < bytes && channel.readyState === 'open'; sent += chunk.length) {
      channel.send(chunk);
      await drained(1 << 20);
    }
    await drained(0);
    return channel.readyState;
  }

  close() {
    if (this.closed) return;
    this.closed = true;
    this.pc.close();
  }
}
