/*
 * Turns libwebrtc's callback-style description steps into awaitable tasks. Each step makes a
 * one-shot queue, hands its sender to a ref-counted observer passed to libwebrtc, and awaits the
 * receiver; the observer sends libwebrtc's verdict when libwebrtc calls it. If libwebrtc lets go
 * of the observer without calling it, the sender goes with it. The receive then yields nothing and
 * the step fails with the dropped-request error. on_offer in the session runs them in the order
 * remote description, answer, local description.
 */
#include "sdp_steps.h"

#include <api/make_ref_counted.h>
#include <api/set_local_description_observer_interface.h>
#include <api/set_remote_description_observer_interface.h>

#include "quintell/queue.h"

namespace room_client {
namespace {

using quintell::QueueSender;

// Maps libwebrtc's error to the project's Result, keeping only its message.
quintell::Result<void> verdict(const webrtc::RTCError& error) {
  if (error.ok()) return {};
  return quintell::fail(error.message());
}

// The observer holds the only sender, so a request that libwebrtc drops unanswered ends the
// queue and the wait with it.
class RemoteSet : public webrtc::SetRemoteDescriptionObserverInterface {
 public:
  explicit RemoteSet(QueueSender<quintell::Result<void>> tx) : tx_(std::move(tx)) {}
  void OnSetRemoteDescriptionComplete(webrtc::RTCError error) override { tx_.send(verdict(error)); }

 private:
  QueueSender<quintell::Result<void>> tx_;
};

class LocalSet : public webrtc::SetLocalDescriptionObserverInterface {
 public:
  explicit LocalSet(QueueSender<quintell::Result<void>> tx) : tx_(std::move(tx)) {}
  void OnSetLocalDescriptionComplete(webrtc::RTCError error) override { tx_.send(verdict(error)); }

 private:
  QueueSender<quintell::Result<void>> tx_;
};

using Answer = quintell::Result<std::unique_ptr<webrtc::SessionDescriptionInterface>>;

class AnswerMade : public webrtc::CreateSessionDescriptionObserver {
 public:
  explicit AnswerMade(QueueSender<Answer> tx) : tx_(std::move(tx)) {}
  // libwebrtc hands over ownership of desc here, so it is wrapped at once and travels through the
  // queue to the caller of create_answer.
  void OnSuccess(webrtc::SessionDescriptionInterface* desc) override {
    tx_.send(std::unique_ptr<webrtc::SessionDescriptionInterface>(desc));
  }
  void OnFailure(webrtc::RTCError error) override { tx_.send(std::unexpected(quintell::Error{error.message(), {}})); }

 private:
  QueueSender<Answer> tx_;
};

quintell::Error dropped() { return {"the media engine dropped the request", {}}; }

}  // namespace

quintell::Task<quintell::Result<void>> set_remote_description(webrtc::PeerConnectionInterface& pc,
                                                              std::unique_ptr<webrtc::SessionDescriptionInterface> desc) {
  auto [tx, rx] = quintell::make_queue<quintell::Result<void>>();
  pc.SetRemoteDescription(std::move(desc), rtc::make_ref_counted<RemoteSet>(std::move(tx)));
  auto out = co_await rx.next();
  if (!out) co_return std::unexpected(dropped());
  co_return std::move(*out);
}

quintell::Task<Answer> create_answer(webrtc::PeerConnectionInterface& pc) {
  auto [tx, rx] = quintell::make_queue<Answer>();
  // Unlike the two set steps, CreateAnswer takes the observer as a raw pointer, hence get(); the
  // answer options are left at their defaults.
  pc.CreateAnswer(rtc::make_ref_counted<AnswerMade>(std::move(tx)).get(),
                  webrtc::PeerConnectionInterface::RTCOfferAnswerOptions{});
  auto out = co_await rx.next();
  if (!out) co_return std::unexpected(dropped());
  co_return std::move(*out);
}

quintell::Task<quintell::Result<void>> set_local_description(webrtc::PeerConnectionInterface& pc,
                                                             std::unique_ptr<webrtc::SessionDescriptionInterface> desc) {
  auto [tx, rx] = quintell::make_queue<quintell::Result<void>>();
  pc.SetLocalDescription(std::move(desc), rtc::make_ref_counted<LocalSet>(std::move(tx)));
  auto out = co_await rx.next();
  if (!out) co_return std::unexpected(dropped());
  co_return std::move(*out);
}

}  // namespace room_client
