#pragma once
// The server's data channels on the subscriber connection. Nothing here reads them, but a
// channel nobody reads keeps every message it receives until its buffer is full and it closes
// with an error: so each one is drained, and its messages are dropped as they come.
#include <api/data_channel_interface.h>

#include <memory>
#include <mutex>
#include <vector>

namespace room_client {

class DrainedChannels {
 public:
  DrainedChannels();
  // Lets go of every channel: it stops draining and closes.
  ~DrainedChannels();
  DrainedChannels(const DrainedChannels&) = delete;
  DrainedChannels& operator=(const DrainedChannels&) = delete;

  // Called on libwebrtc's signalling thread.
  void add(rtc::scoped_refptr<webrtc::DataChannelInterface> channel);

 private:
  struct Drain;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Drain>> drains_;
};

}  // namespace room_client
