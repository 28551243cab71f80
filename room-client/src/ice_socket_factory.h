#pragma once
// The sockets libwebrtc's ICE works on, made through a factory of ours so that an ICE restart
// costs no lasting descriptor.
//
// A restart gathers a socket per network and leaves the old ones to libwebrtc, which keeps a
// port as long as a connection on it still answers. A server that answers the old pairs' checks
// (libwebrtc on the other side does, and pairs its new ports with our old candidates too) keeps
// every restart's sockets open until the room closes. Here every socket carries the generation
// it was made in. When a restart begins, the older datagram sockets are closed, all but the one
// carrying the media, which holds the selected pair until the restart's pairs take over; once a
// newer socket carries media, that one is closed too. A closed socket drops what its port sends
// and hears nothing, so the connections on it time out and libwebrtc lets the port go.
//
// The generations belong to the factory, not to one media connection: it serves one room at a
// time, as the connector that owns it does.
#include <rtc_base/socket_factory.h>
#include <rtc_base/thread.h>

#include <memory>

namespace room_client {

namespace detail {
struct SocketRegistry;
}

class IceSocketFactory : public rtc::SocketFactory {
 public:
  // `inner` makes the real sockets; `network` is the thread that uses them. Both outlive this.
  IceSocketFactory(rtc::SocketFactory& inner, rtc::Thread& network);
  ~IceSocketFactory() override;
  IceSocketFactory(const IceSocketFactory&) = delete;
  IceSocketFactory& operator=(const IceSocketFactory&) = delete;

  // Called from any thread before an offer that restarts ICE is applied: the sockets made from
  // now on belong to the restart.
  void ice_restarted();

  rtc::Socket* CreateSocket(int family, int type) override;

 private:
  rtc::SocketFactory& inner_;
  std::shared_ptr<detail::SocketRegistry> registry_;
};

}  // namespace room_client
