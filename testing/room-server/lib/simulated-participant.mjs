import wrtc from '@roamhq/wrtc';
import {
  ParticipantInfo, ParticipantInfo_State, ParticipantPermission, SimulcastCodecInfo,
  TrackInfo, TrackSource, TrackType, VideoLayer, VideoQuality,
} from '@livekit/protocol';
import { newSid } from './ids.mjs';
import { testPatternI420 } from './test-pattern.mjs';

const { RTCVideoSource } = wrtc.nonstandard;

// A participant the server itself plays: it joins a room and publishes one generated VP8 video.
export class SimulatedParticipant {
  constructor({ identity, metadata }) {
    this.sid = newSid('PA_');
    this.identity = identity;
    this.metadata = metadata;
    this.joinedAtMs = Date.now();
    this.version = 1;
    this.video = undefined;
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

  info() {
    return new ParticipantInfo({
      sid: this.sid,
      identity: this.identity,
      name: this.identity,
      state: ParticipantInfo_State.ACTIVE,
      tracks: this.video ? [this.trackInfo()] : [],
      metadata: this.metadata,
      joinedAt: BigInt(Math.floor(this.joinedAtMs / 1000)),
      joinedAtMs: BigInt(this.joinedAtMs),
      version: this.version,
      permission: new ParticipantPermission({ canSubscribe: true, canPublish: true, canPublishData: true }),
      isPublisher: this.video !== undefined,
    });
  }
}
