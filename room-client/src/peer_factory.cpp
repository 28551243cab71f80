#include "peer_factory.h"

#include <api/audio_codecs/builtin_audio_decoder_factory.h>
#include <api/audio_codecs/builtin_audio_encoder_factory.h>
#include <api/create_peerconnection_factory.h>
#include <api/make_ref_counted.h>
#include <api/video_codecs/builtin_video_decoder_factory.h>
#include <api/video_codecs/builtin_video_encoder_factory.h>
#include <modules/audio_device/include/audio_device_default.h>
#include <rtc_base/network_constants.h>
#include <rtc_base/ssl_adapter.h>

#include <mutex>

#include "webrtc_log.h"

namespace room_client {
namespace {

// An audio device that neither plays nor records. libwebrtc decodes received audio only when the
// device pulls it for playout, so with this device remote audio is never decoded and no audio
// thread runs: the camera needs only video.
class SilentAudioDevice : public webrtc::webrtc_impl::AudioDeviceModuleDefault<webrtc::AudioDeviceModule> {
 public:
  int32_t PlayoutIsAvailable(bool* available) override {
    *available = false;
    return 0;
  }
  int32_t RecordingIsAvailable(bool* available) override {
    *available = false;
    return 0;
  }
  bool PlayoutIsInitialized() const override { return false; }
  bool RecordingIsInitialized() const override { return false; }
};

}  // namespace

quintell::Result<std::shared_ptr<PeerFactory>> PeerFactory::create(bool loopback_only) {
  route_webrtc_log();
  static std::once_flag ssl_once;
  std::call_once(ssl_once, [] { rtc::InitializeSSL(); });

  std::shared_ptr<PeerFactory> out(new PeerFactory());
  out->network_ = rtc::Thread::CreateWithSocketServer();
  out->worker_ = rtc::Thread::Create();
  out->signaling_ = rtc::Thread::Create();
  out->network_->SetName("lk-network", nullptr);
  out->worker_->SetName("lk-worker", nullptr);
  out->signaling_->SetName("lk-signaling", nullptr);
  if (!out->network_->Start() || !out->worker_->Start() || !out->signaling_->Start())
    return quintell::fail("could not start the media threads");

  // Not this build's own audio device: it is a stub that logs errors on every connect.
  out->audio_ = rtc::make_ref_counted<SilentAudioDevice>();
  out->factory_ = webrtc::CreatePeerConnectionFactory(
      out->network_.get(), out->worker_.get(), out->signaling_.get(), out->audio_,
      webrtc::CreateBuiltinAudioEncoderFactory(), webrtc::CreateBuiltinAudioDecoderFactory(),
      webrtc::CreateBuiltinVideoEncoderFactory(), webrtc::CreateBuiltinVideoDecoderFactory(), nullptr, nullptr);
  if (!out->factory_) return quintell::fail("could not start the media engine");

  webrtc::PeerConnectionFactoryInterface::Options options;
  if (loopback_only)
    options.network_ignore_mask = rtc::ADAPTER_TYPE_ETHERNET | rtc::ADAPTER_TYPE_WIFI | rtc::ADAPTER_TYPE_CELLULAR |
                                  rtc::ADAPTER_TYPE_VPN;
  out->factory_->SetOptions(options);
  return out;
}

PeerFactory::~PeerFactory() {
  // The factory hands its own teardown to its threads, so it goes before they stop.
  factory_ = nullptr;
  if (audio_) worker_->BlockingCall([&] { audio_ = nullptr; });
  if (signaling_) signaling_->Stop();
  if (worker_) worker_->Stop();
  if (network_) network_->Stop();
}

}  // namespace room_client
