#include "video_sink.h"

#include <api/video/video_frame.h>
#include <api/video/video_sink_interface.h>

namespace room_client {
namespace {

class FrameForwarder final : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  FrameForwarder(rtc::scoped_refptr<webrtc::VideoTrackInterface> track, std::shared_ptr<PeerFactory> factory)
      : factory_(std::move(factory)), track_(std::move(track)) {}

  // Weak: the core may let go of the track while a stream is still open. Set before any
  // stream can attach, so the decoder thread only ever reads it.
  void set_target(std::weak_ptr<vcam::RemoteVideoTrack> target) { target_ = std::move(target); }

  void attach() { track_->AddOrUpdateSink(this, rtc::VideoSinkWants{}); }
  // Returns only when no call of OnFrame is running any more.
  void detach() { track_->RemoveSink(this); }

  void OnFrame(const webrtc::VideoFrame& frame) override {
    if (auto target = target_.lock()) target->deliver(vcam::VideoFrame{frame.video_frame_buffer()});
  }

 private:
  // Declared first so that it goes last: releasing the track needs the factory's threads, and
  // this may be the factory's last user.
  std::shared_ptr<PeerFactory> factory_;
  rtc::scoped_refptr<webrtc::VideoTrackInterface> track_;
  std::weak_ptr<vcam::RemoteVideoTrack> target_;
};

}  // namespace

std::shared_ptr<vcam::RemoteVideoTrack> make_remote_video_track(std::string sid,
                                                                rtc::scoped_refptr<webrtc::VideoTrackInterface> track,
                                                                std::shared_ptr<PeerFactory> factory) {
  auto forwarder = std::make_shared<FrameForwarder>(std::move(track), std::move(factory));
  auto remote = std::make_shared<vcam::RemoteVideoTrack>(
      std::move(sid), [forwarder] { forwarder->attach(); }, [forwarder] { forwarder->detach(); });
  forwarder->set_target(remote);
  return remote;
}

}  // namespace room_client
