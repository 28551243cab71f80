#include "desktop_config/url_pattern.h"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <charconv>

namespace quintell::config {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string to_lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), lower);
  return out;
}

bool is_scheme(std::string_view s) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return !s.empty() && alpha(s[0]) &&
         std::ranges::all_of(s, [&](char c) { return alpha(c) || digit(c) || c == '+' || c == '-' || c == '.'; });
}

// What a canonical URL's domain can hold after lower-casing; anything else (a percent-encoded
// "/" or "@", a blank, a non-ASCII byte) is no host a web view would report.
bool is_domain(std::string_view host) {
  return !host.empty() && std::ranges::all_of(host, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
  });
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Leading zeros are allowed, as the URL standard allows them; empty digits mean no port, and so
// does the scheme's default port.
bool parse_port(std::string_view digits, std::string_view scheme, std::optional<std::uint16_t>& port) {
  port.reset();
  if (digits.empty()) return true;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size() || value > 65535) return false;
  if (value != default_port(scheme)) port = static_cast<std::uint16_t>(value);
  return true;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A web view reports addresses in the URL standard's form, which leaves "[", "]", "|", "^", "{",
// "}" or a lone "%" raw in the path, query and fragment, where RFC 3986 allows none of them.
// Only the scheme, host, port and path are compared, so the query and fragment are dropped and
// the path's other characters escaped before the strict parse.
std::string rfc3986_form(std::string_view text) {
  text = text.substr(0, text.find_first_of("?#"));
  auto authority = text.find("://");
  if (authority == std::string_view::npos) return std::string(text);
  auto path_start = std::min(text.find('/', authority + 3), text.size());
  std::string out(text.substr(0, path_start));
  auto pchar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~!$&'()*+,;=:@/").find(c) != std::string_view::npos;
  };
  for (std::size_t i = path_start; i < text.size(); ++i) {
    char c = text[i];
    bool escape_sequence = c == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2]);
    if (pchar(c) || escape_sequence) {
      out.push_back(c);
    } else {
      constexpr char digits[] = "0123456789ABCDEF";
      auto byte = static_cast<unsigned char>(c);
      out += {'%', digits[byte >> 4], digits[byte & 15]};
    }
  }
  return out;
}

}  // namespace

Result<PageUrl> PageUrl::parse(std::string_view text) {
  const std::string strict = rfc3986_form(text);  // the parsed view points into it
  auto parsed = boost::urls::parse_uri(strict);
  if (!parsed) return fail("not an absolute URL: " + parsed.error().message());
  const auto& url = *parsed;

  PageUrl page;
  page.scheme = to_lower(url.scheme());
  switch (url.host_type()) {
    case boost::urls::host_type::name:
      page.host = to_lower(url.host());
      if (!is_domain(page.host)) return fail("the host is not a domain name");
      break;
    case boost::urls::host_type::ipv4:
    case boost::urls::host_type::ipv6:
    case boost::urls::host_type::ipvfuture:
      page.host = to_lower(url.encoded_host());
      break;
    case boost::urls::host_type::none:
      return fail("the URL has no host");
  }
  if (!parse_port(url.has_port() ? std::string_view(url.port()) : std::string_view{}, page.scheme, page.port))
    return fail("the port is out of range");
  page.path = url.encoded_path();
  if (page.path.empty()) page.path = "/";
  return page;
}

Result<UrlPattern> UrlPattern::compile(std::string_view text) {
  auto invalid = [&](std::string_view why) { return fail("invalid URL pattern \"" + std::string(text) + "\": " + std::string(why)); };

  UrlPattern pattern;
  pattern.text_ = text;
  auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return invalid("no \"://\"");
  if (!is_scheme(text.substr(0, scheme_end))) return invalid("bad scheme");
  pattern.scheme_ = to_lower(text.substr(0, scheme_end));

  std::string_view rest = text.substr(scheme_end + 3);
  auto path_start = rest.find('/');
  if (path_start == std::string_view::npos) return invalid("no path");
  std::string_view authority = rest.substr(0, path_start);
  std::string_view path = rest.substr(path_start);

  std::string_view host = authority;
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    auto digits = authority.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
      return invalid("bad port");
    if (!parse_port(digits, pattern.scheme_, pattern.port_)) return invalid("bad port");
  }
  if (host.starts_with("*.")) {
    pattern.any_subdomain_ = true;
    host.remove_prefix(1);
  }
  pattern.host_ = to_lower(host);
  std::string_view domain = pattern.any_subdomain_ ? std::string_view(pattern.host_).substr(1) : pattern.host_;
  if (!is_domain(domain)) return invalid("unsupported host");

  if (path.ends_with('*')) {
    pattern.path_prefix_ = true;
    path.remove_suffix(1);
  }
  // Groups, modifiers, named parts and other components are not needed by our patterns.
  if (path.find_first_of("*(){}?+:\\#") != std::string_view::npos) return invalid("unsupported path");
  pattern.path_ = path;
  return pattern;
}

bool UrlPattern::matches(const PageUrl& url) const {
  if (url.scheme != scheme_ || url.port != port_) return false;
  bool host_ok = any_subdomain_ ? url.host.ends_with(host_) : url.host == host_;
  if (!host_ok) return false;
  return path_prefix_ ? url.path.starts_with(path_) : url.path == path_;
}

}  // namespace quintell::config
