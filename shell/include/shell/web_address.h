#pragma once
// Addresses as the web view reads them: WebKit's own parser of the URL standard, for whoever
// must judge an address before a window loads it. Needs no display.
#include <optional>
#include <string>
#include <string_view>

namespace quintell::shell {

struct WebAddress {
  // The host as the URL standard writes it (lower case, IDNA to ASCII, IPv6 in brackets);
  // none for an address without one ("mailto:", "file:///").
  std::optional<std::string> host;
};

// None when the web view would not take `text` as an absolute URL. `text` is UTF-8.
std::optional<WebAddress> read_web_address(std::string_view text);

}  // namespace quintell::shell
