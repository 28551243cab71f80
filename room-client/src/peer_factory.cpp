#include "peer_factory.h"

#include <api/audio_codecs/builtin_audio_decoder_factory.h>
#include <api/audio_codecs/builtin_audio_encoder_factory.h>
#include <api/call/call_factory_interface.h>
#include <api/create_peerconnection_factory.h>
#include <api/make_ref_counted.h>
#include <api/rtc_event_log/rtc_event_log_factory.h>
#include <api/task_queue/default_task_queue_factory.h>
#include <api/transport/field_trial_based_config.h>
#include <api/video_codecs/builtin_video_decoder_factory.h>
#include <api/video_codecs/builtin_video_encoder_factory.h>
#include <media/engine/webrtc_media_engine.h>
#include <modules/audio_device/include/audio_device_default.h>
#include <modules/audio_processing/include/audio_processing.h>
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
  out->sockets_ = std::make_unique<IceSocketFactory>(*out->network_->socketserver(), *out->network_);

  // What the library's convenience function builds, with the sockets made through our factory.
  webrtc::PeerConnectionFactoryDependencies dependencies;
  dependencies.network_thread = out->network_.get();
  dependencies.worker_thread = out->worker_.get();
  dependencies.signaling_thread = out->signaling_.get();
  dependencies.socket_factory = out->sockets_.get();
  dependencies.task_queue_factory = webrtc::CreateDefaultTaskQueueFactory();
  dependencies.call_factory = webrtc::CreateCallFactory();
  dependencies.event_log_factory = std::make_unique<webrtc::RtcEventLogFactory>(dependencies.task_queue_factory.get());
  dependencies.trials = std::make_unique<webrtc::FieldTrialBasedConfig>();
  cricket::MediaEngineDependencies media;
  media.task_queue_factory = dependencies.task_queue_factory.get();
  media.adm = out->audio_;
  media.audio_encoder_factory = webrtc::CreateBuiltinAudioEncoderFactory();
  media.audio_decoder_factory = webrtc::CreateBuiltinAudioDecoderFactory();
  media.audio_processing = webrtc::AudioProcessingBuilder().Create();
  media.video_encoder_factory = webrtc::CreateBuiltinVideoEncoderFactory();
  media.video_decoder_factory = webrtc::CreateBuiltinVideoDecoderFactory();
  media.trials = dependencies.trials.get();
  dependencies.media_engine = cricket::CreateMediaEngine(std::move(media));
  out->factory_ = webrtc::CreateModularPeerConnectionFactory(std::move(dependencies));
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
