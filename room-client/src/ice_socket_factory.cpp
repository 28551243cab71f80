#include "ice_socket_factory.h"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <vector>

namespace room_client {

namespace detail {

class GenerationSocket;

struct SocketRegistry : std::enable_shared_from_this<SocketRegistry> {
  explicit SocketRegistry(rtc::Thread& n) : network(n) {}

  rtc::Thread& network;
  std::atomic<std::uint64_t> generation = 0;
  // Datagram sockets of generations below this one are closed, or about to be.
  std::atomic<std::uint64_t> retired_below = 0;
  // The socket that last sent media: it holds the selected pair. Compared, never followed.
  std::atomic<GenerationSocket*> media_socket = nullptr;
  std::mutex mutex;
  std::vector<GenerationSocket*> sockets;

  void add(GenerationSocket* socket) {
    std::lock_guard lock(mutex);
    sockets.push_back(socket);
  }
  void remove(GenerationSocket* socket) {
    std::lock_guard lock(mutex);
    std::erase(sockets, socket);
    GenerationSocket* was = socket;
    media_socket.compare_exchange_strong(was, nullptr);
  }

  // Closing a socket waits for a task of its own on the network thread, so that no socket is
  // closed under a call that one of them is making.
  // A restart to `generation` began: the older sockets' pairs are superseded, except the one
  // carrying the media until the restart's pairs take over.
  void restarted(std::uint64_t generation);
  // A socket of `generation` carried media: every older one is done with.
  void media_on(std::uint64_t generation);
  void retire_below(std::uint64_t generation, bool keep_media);
};

// Passes everything to the real socket until it is retired; after that, it holds no descriptor
// and behaves as a network that loses every packet.
class GenerationSocket final : public rtc::Socket, public sigslot::has_slots<> {
 public:
  GenerationSocket(rtc::Socket* inner, bool datagram, std::shared_ptr<SocketRegistry> registry)
      : inner_(inner), datagram_(datagram), generation_(registry->generation.load()), registry_(std::move(registry)) {
    inner_->SignalReadEvent.connect(this, &GenerationSocket::on_read);
    inner_->SignalWriteEvent.connect(this, &GenerationSocket::on_write);
    inner_->SignalConnectEvent.connect(this, &GenerationSocket::on_connect);
    inner_->SignalCloseEvent.connect(this, &GenerationSocket::on_close);
    registry_->add(this);
  }
  ~GenerationSocket() override { registry_->remove(this); }

  std::uint64_t generation() const { return generation_; }
  bool datagram() const { return datagram_; }

  // On the network thread.
  void retire() {
    if (!inner_) return;
    local_ = inner_->GetLocalAddress();
    if (inner_->GetState() == CS_CONNECTED) remote_ = inner_->GetRemoteAddress();
    inner_.reset();
  }

  rtc::SocketAddress GetLocalAddress() const override { return inner_ ? inner_->GetLocalAddress() : local_; }
  rtc::SocketAddress GetRemoteAddress() const override { return inner_ ? inner_->GetRemoteAddress() : remote_; }
  int Bind(const rtc::SocketAddress& address) override { return inner_ ? inner_->Bind(address) : refuse(); }
  int Connect(const rtc::SocketAddress& address) override { return inner_ ? inner_->Connect(address) : refuse(); }
  int Send(const void* data, size_t size) override {
    if (!inner_) return static_cast<int>(size);
    return inner_->Send(data, size);
  }
  int SendTo(const void* data, size_t size, const rtc::SocketAddress& to) override {
    if (!inner_) return static_cast<int>(size);
    if (carries_media(data, size)) {
      if (registry_->media_socket.load(std::memory_order_relaxed) != this) registry_->media_socket = this;
      if (generation_ > registry_->retired_below.load(std::memory_order_relaxed)) registry_->media_on(generation_);
    }
    return inner_->SendTo(data, size, to);
  }
  int Recv(void* data, size_t size, int64_t* timestamp) override {
    return inner_ ? inner_->Recv(data, size, timestamp) : would_block();
  }
  int RecvFrom(void* data, size_t size, rtc::SocketAddress* from, int64_t* timestamp) override {
    return inner_ ? inner_->RecvFrom(data, size, from, timestamp) : would_block();
  }
  int Listen(int backlog) override { return inner_ ? inner_->Listen(backlog) : refuse(); }
  rtc::Socket* Accept(rtc::SocketAddress* from) override { return inner_ ? inner_->Accept(from) : nullptr; }
  int Close() override { return inner_ ? inner_->Close() : 0; }
  int GetError() const override { return inner_ ? inner_->GetError() : error_; }
  void SetError(int error) override {
    if (inner_)
      inner_->SetError(error);
    else
      error_ = error;
  }
  ConnState GetState() const override { return inner_ ? inner_->GetState() : CS_CLOSED; }
  int GetOption(Option option, int* value) override { return inner_ ? inner_->GetOption(option, value) : refuse(); }
  int SetOption(Option option, int value) override { return inner_ ? inner_->SetOption(option, value) : 0; }

 private:
  // Told apart by their first byte: STUN 0-3, DTLS 20-63, TURN channel data 64-79 (which wraps a
  // packet after a 4-byte header), RTP and RTCP 128-191. Checks, STUN, go over every pair; the
  // rest only over the selected one.
  static bool carries_media(const void* data, size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (size == 0) return false;
    std::uint8_t first = bytes[0];
    if (first >= 64 && first <= 79) {
      if (size < 5) return false;
      first = bytes[4];
    }
    return (first >= 20 && first <= 63) || (first >= 128 && first <= 191);
  }

  int refuse() {
    error_ = EBADF;
    return -1;
  }
  int would_block() {
    error_ = EWOULDBLOCK;
    return -1;
  }

  void on_read(rtc::Socket*) { SignalReadEvent(this); }
  void on_write(rtc::Socket*) { SignalWriteEvent(this); }
  void on_connect(rtc::Socket*) { SignalConnectEvent(this); }
  void on_close(rtc::Socket*, int error) { SignalCloseEvent(this, error); }

  std::unique_ptr<rtc::Socket> inner_;
  const bool datagram_;
  const std::uint64_t generation_;
  std::shared_ptr<SocketRegistry> registry_;
  rtc::SocketAddress local_;
  rtc::SocketAddress remote_;
  int error_ = 0;
};

void SocketRegistry::media_on(std::uint64_t g) {
  for (auto below = retired_below.load(); below < g;) {
    if (retired_below.compare_exchange_weak(below, g)) {
      network.PostTask([self = shared_from_this(), g] { self->retire_below(g, false); });
      return;
    }
  }
}

void SocketRegistry::restarted(std::uint64_t g) {
  network.PostTask([self = shared_from_this(), g] { self->retire_below(g, true); });
}

void SocketRegistry::retire_below(std::uint64_t g, bool keep_media) {
  std::lock_guard lock(mutex);
  const auto* media = media_socket.load();
  for (auto* socket : sockets)
    if (socket->datagram() && socket->generation() < g && !(keep_media && socket == media)) socket->retire();
}

}  // namespace detail

IceSocketFactory::IceSocketFactory(rtc::SocketFactory& inner, rtc::Thread& network)
    : inner_(inner), registry_(std::make_shared<detail::SocketRegistry>(network)) {}

IceSocketFactory::~IceSocketFactory() = default;

void IceSocketFactory::ice_restarted() { registry_->restarted(registry_->generation.fetch_add(1) + 1); }

rtc::Socket* IceSocketFactory::CreateSocket(int family, int type) {
  rtc::Socket* socket = inner_.CreateSocket(family, type);

  if (!socket) return nullptr;
  return new detail::GenerationSocket(socket, type == SOCK_DGRAM, registry_);
}

}  // namespace room_client
