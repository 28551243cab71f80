#include "shell/web_address.h"

#include <webkit2/webkit2.h>

#include <memory>

namespace quintell::shell {

std::optional<WebAddress> read_web_address(std::string_view text) {
  // The origin is read with the web view's own URL parser; an address that parser refuses has
  // no scheme, and so no protocol, while every address it takes has one.
  const std::string owned(text);
  std::unique_ptr<WebKitSecurityOrigin, decltype(&webkit_security_origin_unref)> origin(
      webkit_security_origin_new_for_uri(owned.c_str()), webkit_security_origin_unref);
  const char* protocol = webkit_security_origin_get_protocol(origin.get());
  if (protocol == nullptr || *protocol == '\0') return std::nullopt;
  WebAddress address;
  if (const char* host = webkit_security_origin_get_host(origin.get()); host != nullptr && *host != '\0')
    address.host = host;
  return address;
}

}  // namespace quintell::shell
