#pragma once
// libwebrtc's peer connection factory and the three threads it runs on. Shared by the
// connector, its sessions and the video sinks, so the threads outlive every user.
#include <api/peer_connection_interface.h>
#include <modules/audio_device/include/audio_device.h>
#include <rtc_base/thread.h>

#include <memory>

#include "ice_socket_factory.h"
#include "quintell/error.h"

namespace room_client {

class PeerFactory {
 public:
  // `loopback_only`: gather ICE candidates on loopback interfaces only.
  static quintell::Result<std::shared_ptr<PeerFactory>> create(bool loopback_only);
  ~PeerFactory();
  PeerFactory(const PeerFactory&) = delete;
  PeerFactory& operator=(const PeerFactory&) = delete;

  webrtc::PeerConnectionFactoryInterface& get() { return *factory_; }
  // Before an offer that restarts ICE is applied.
  void ice_restarted() { sockets_->ice_restarted(); }

 private:
  PeerFactory() = default;
  std::unique_ptr<rtc::Thread> network_;
  std::unique_ptr<rtc::Thread> worker_;
  std::unique_ptr<rtc::Thread> signaling_;
  rtc::scoped_refptr<webrtc::AudioDeviceModule> audio_;
  // Used by the factory until the network thread stops.
  std::unique_ptr<IceSocketFactory> sockets_;
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory_;
};

}  // namespace room_client
