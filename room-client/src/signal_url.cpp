/*
 * Turns a user-given ws, wss, http or https URL into the parts the socket needs: a secure flag,
 * host, port, Host header, and a "/rtc" path with the signalling query parameters.
 * resume_signal_url takes such a result and adds the reconnect and sid parameters to its target.
 */
#include "signal_url.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace room_client {

quintell::Result<SignalUrl> build_signal_url(std::string_view server_url, bool auto_subscribe,
                                             const ClientInfo& client) {
  auto parsed = boost::urls::parse_uri(server_url);
  if (!parsed) return quintell::fail("the server URL is not a valid address");
  boost::urls::url url(*parsed);

  SignalUrl out;
  auto scheme = url.scheme_id();
  if (scheme == boost::urls::scheme::wss || scheme == boost::urls::scheme::https)
    out.secure = true;
  else if (scheme != boost::urls::scheme::ws && scheme != boost::urls::scheme::http)
    return quintell::fail("the server URL must start with ws://, wss://, http:// or https://");
  if (!url.has_authority() || url.host().empty()) return quintell::fail("the server URL has no host");

  out.host = url.host_address();
  out.host_header = std::string(url.encoded_host_and_port());
  // Without an explicit port, wss and https use 443, and ws and http use 80.
  out.port = url.has_port() ? std::string(url.port()) : (out.secure ? "443" : "80");

  std::string path(url.encoded_path());
  while (!path.empty() && path.back() == '/') path.pop_back();
  url.set_encoded_path(path + "/rtc");

  auto params = url.params();
  // params.set replaces a parameter of the same name, so any protocol or similar value already in
  // the user's URL is overwritten.
  params.set("protocol", std::to_string(signal_protocol_version));
  params.set("auto_subscribe", auto_subscribe ? "1" : "0");
  params.set("adaptive_stream", "0");
  params.set("sdk", client.sdk);
  if (!client.version.empty()) params.set("version", client.version);
  if (!client.os.empty()) params.set("os", client.os);
  if (!client.os_version.empty()) params.set("os_version", client.os_version);
  url.remove_fragment();

  // The target holds only the path and query, which is what the websocket handshake sends.
  out.target = std::string(url.encoded_target());
  return out;
}

SignalUrl resume_signal_url(const SignalUrl& url, std::string_view sid) {
  // The target was made by build_signal_url, so it always parses.
  boost::urls::url target(boost::urls::parse_origin_form(url.target).value());
  auto params = target.params();
  // Because set replaces, resuming an already resumed target keeps a single reconnect and sid.
  params.set("reconnect", "1");
  params.set("sid", sid);
  SignalUrl out = url;
  out.target = std::string(target.encoded_target());
  return out;
}

}  // namespace room_client
