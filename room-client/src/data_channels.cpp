/*
 * Keeps each server data channel paired with an observer that ignores its messages and state
 * changes, so nothing piles up. The destructor detaches every observer before closing its channel,
 * because the observers are freed with drains_.
 */
#include "data_channels.h"

#include "quintell/log.h"

namespace room_client {

struct DrainedChannels::Drain final : webrtc::DataChannelObserver {
  explicit Drain(rtc::scoped_refptr<webrtc::DataChannelInterface> c) : channel(std::move(c)) {}
  void OnStateChange() override {}
  void OnMessage(const webrtc::DataBuffer&) override {}
  rtc::scoped_refptr<webrtc::DataChannelInterface> channel;
};

DrainedChannels::DrainedChannels() = default;

DrainedChannels::~DrainedChannels() {
  for (auto& drain : drains_) {
    drain->channel->UnregisterObserver();
    drain->channel->Close();
  }
}

void DrainedChannels::add(rtc::scoped_refptr<webrtc::DataChannelInterface> channel) {
  quintell::log::debug("livekit", "draining a data channel of the server");
  auto drain = std::make_unique<Drain>(std::move(channel));
  // The observer is the heap object owned by drain, so its address stays valid after the move into
  // drains_.
  drain->channel->RegisterObserver(drain.get());
  std::lock_guard lock(mutex_);
  drains_.push_back(std::move(drain));
}

}  // namespace room_client
