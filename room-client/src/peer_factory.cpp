#include "peer_factory.h"

#include <api/audio_codecs/builtin_audio_decoder_factory.h>
#include <api/audio_codecs/builtin_audio_encoder_factory.h>
#include <api/create_peerconnection_factory.h>
#include <api/task_queue/default_task_queue_factory.h>
#include <api/video_codecs/builtin_video_decoder_factory.h>
#include <api/video_codecs/builtin_video_encoder_factory.h>
#include <modules/audio_device/include/test_audio_device.h>
#include <rtc_base/network_constants.h>
#include <rtc_base/ssl_adapter.h>

#include <mutex>

#include "webrtc_log.h"

namespace room_client {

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

  // This build's own audio device is a stub that logs errors on every connect; remote audio
  // has nowhere to go anyway, so it is played into nothing.
  out->task_queues_ = webrtc::CreateDefaultTaskQueueFactory();
  out->worker_->BlockingCall([&] {
    out->audio_ = webrtc::TestAudioDeviceModule::Create(out->task_queues_.get(), nullptr,
                                                        webrtc::TestAudioDeviceModule::CreateDiscardRenderer(48000, 2));
  });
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
