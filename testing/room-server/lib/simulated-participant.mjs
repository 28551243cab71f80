import wrtc from '@roamhq/wrtc';
import {
  ParticipantInfo, ParticipantInfo_State, ParticipantPermission, SimulcastCodecInfo,
  TrackInfo, TrackSource, TrackType, VideoLayer, VideoQuality,
} from '@livekit/protocol';
import { newSid } from './ids.mjs';
import { testPatternI420 } from './test-pattern.mjs';

const { RTCAudioSource, RTCVideoSource } = wrtc.nonstandard;

// 10 ms of a quiet 440 Hz tone, 48 kHz mono: what an audio source takes at a time.
const AUDIO_FRAME = (() => {
  const samples = new Int16Array(480);
  for (let i = 0; i < samples.length; i++) samples[i] = Math.round(1000 * Math.sin((2 * Math.PI * 440 * i) / 48000));
  return { samples, sampleRate: 48000, bitsPerSample: 16, channelCount: 1, numberOfFrames: samples.length };
})();

// A participant the server itself plays: it joins a room and publishes one generated VP8 video,
// and on request a generated Opus audio beside it.
export class SimulatedParticipant {
  constructor({ identity, metadata }) {
    this.sid = newSid('PA_');
    this.identity = identity;
    this.metadata = metadata;
    this.joinedAtMs = Date.now();
    this.version = 1;
    this.video = undefined;
    this.audio = undefined;
  }

  publishAudio() {
    const source = new RTCAudioSource();
    this.audio = { sid: newSid('TR_'), source, mediaTrack: source.createTrack(), timer: undefined };
    const audio = this.audio;
    audio.timer = setInterval(() => audio.source.onData(AUDIO_FRAME), 10);
    this.version++;
    return audio;
  }

  publish({ width, height, fps }) {
    const source = new RTCVideoSource();
    this.video = {
      sid: newSid('TR_'),
      source,
      mediaTrack: source.createTrack(),
      fps,
      frame: testPatternI420(width, height),
      timer: undefined,
    };
    const video = this.video;
    video.timer = setInterval(() => video.source.onFrame(video.frame), 1000 / fps);
    video.source.onFrame(video.frame);
    this.version++;
    return video;
  }

  resize(width, height) {
    this.video.frame = testPatternI420(width, height);
    this.video.source.onFrame(this.video.frame);
    this.version++;
  }

  unpublish() {
    if (this.audio) {
      clearInterval(this.audio.timer);
      this.audio.mediaTrack.stop();
      this.audio = undefined;
    }
    const video = this.video;
    this.video = undefined;
    clearInterval(video.timer);
    video.mediaTrack.stop();
    this.version++;
    return video;
  }

  stop() {
    if (this.video) this.unpublish();
  }

  trackInfo() {
    const { sid, frame } = this.video;
    const layer = () => new VideoLayer({ quality: VideoQuality.HIGH, width: frame.width, height: frame.height });
    return new TrackInfo({
      sid,
      type: TrackType.VIDEO,
      name: 'camera',
      source: TrackSource.CAMERA,
      muted: false,
      width: frame.width,
      height: frame.height,
      mimeType: 'video/VP8',
      layers: [layer()],
      codecs: [new SimulcastCodecInfo({ mimeType: 'video/VP8', layers: [layer()] })],
      stream: 'camera',
    });
  }

  audioTrackInfo() {
    return new TrackInfo({
      sid: this.audio.sid,
      type: TrackType.AUDIO,
      name: 'microphone',
      source: TrackSource.MICROPHONE,
      muted: false,
      mimeType: 'audio/opus',
      stream: 'camera',
    });
  }

  info() {
    return new ParticipantInfo({
      sid: this.sid,
      identity: this.identity,
      name: this.identity,
      state: ParticipantInfo_State.ACTIVE,
      tracks: [...(this.video ? [this.trackInfo()] : []), ...(this.audio ? [this.audioTrackInfo()] : [])],
      metadata: this.metadata,
      joinedAt: BigInt(Math.floor(this.joinedAtMs / 1000)),
      joinedAtMs: BigInt(this.joinedAtMs),
      version: this.version,
      permission: new ParticipantPermission({ canSubscribe: true, canPublish: true, canPublishData: true }),
      isPublisher: this.video !== undefined,
    });
  }
}
