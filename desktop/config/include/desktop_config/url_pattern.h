#pragma once
// URL patterns of the page permissions, in the URL Pattern standard's syntax as far as they
// need it: "scheme://host[:port]/path", where the host may begin with "*." and the path may
// end in "*" ("*" standing for any run of characters). Username, password, query and fragment
// are not part of such a pattern, so any value of theirs matches.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quintell/error.h"

namespace quintell::config {

// A page's address reduced to what a pattern compares: scheme and host in lower case, the port
// (none when it is the scheme's default) and the path as written ("/" when empty).
struct PageUrl {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;

  // Fails for anything but an absolute URL whose host is a domain name or an IP literal.
  static Result<PageUrl> parse(std::string_view url);
};

class UrlPattern {
 public:
  static Result<UrlPattern> compile(std::string_view pattern);

  bool matches(const PageUrl& url) const;
  const std::string& text() const { return text_; }
  bool operator==(const UrlPattern& other) const { return text_ == other.text_; }

 private:
  std::string text_;
  std::string scheme_;
  std::string host_;         // with a wildcard: the part after "*", beginning with "."
  bool any_subdomain_ = false;
  std::optional<std::uint16_t> port_;
  std::string path_;         // with a wildcard: the part before "*"
  bool path_prefix_ = false;
};

}  // namespace quintell::config
