#pragma once
// The address the main window loads: QUINTELL_WEB_URL, or the service's built-in page.
#include <optional>
#include <string>
#include <string_view>

#include "quintell/error.h"

namespace quintell::desktop {

struct WebUrl {
  std::string text;                 // the address as given; the window's web view reads it the same way
  std::optional<std::string> host;  // as the URL standard writes it; none without one ("mailto:", "file:///")

  // "Some(\"www.pelmora.example\")" or "None", as the start-up log line shows it.
  std::string host_debug() const;
};

// `override_value`: the variable's value when it is set and valid Unicode. Fails with
// "QUINTELL_WEB_URL must be a URL: " and the parse error for anything but an absolute URL.
Result<WebUrl> parse_web_url(std::optional<std::string_view> override_value);

// Reads QUINTELL_WEB_URL: taken verbatim (an empty value counts as set); unset or not UTF-8
// means the built-in address.
Result<WebUrl> web_url();

bool valid_utf8(std::string_view text);

}  // namespace quintell::desktop
