#include "app/web_url.h"

#include <boost/url/parse.hpp>

#include <fmt/format.h>

#include <cstdlib>

#include "desktop_config/context.h"

namespace quintell::desktop {

std::string WebUrl::host_debug() const { return host ? "Some(\"" + *host + "\")" : "None"; }

namespace {

// Characters that the URL standard accepts after the host and writes percent-encoded, while
// the stricter RFC 3986 grammar refuses them raw: encode them as the standard does. The scheme
// and the host are left alone, so a blank there is still refused.
std::string encode_lenient(std::string_view text) {
  static constexpr std::string_view raw_ok_in_url_standard = " \"<>`{}|\\^";
  const auto authority = text.find("://");
  const auto start = authority == std::string_view::npos ? text.find(':') : text.find_first_of("/?#", authority + 3);
  if (start == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, start));
  out.reserve(text.size());
  for (char ch : text.substr(start)) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte >= 0x80 || raw_ok_in_url_standard.find(ch) != std::string_view::npos)
      out += fmt::format("%{:02X}", byte);
    else
      out += ch;
  }
  return out;
}

}  // namespace

Result<WebUrl> parse_web_url(std::optional<std::string_view> override_value) {
  const std::string text = encode_lenient(override_value ? *override_value : config::service_page_url());
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) {
    const bool relative = boost::urls::parse_relative_ref(text).has_value();
    return fail(std::string("QUINTELL_WEB_URL must be a URL: ") +
                (relative ? "relative URL without a base" : "invalid URL syntax"));
  }
  WebUrl url{std::string(parsed->buffer()), std::nullopt};
  if (parsed->has_authority() && !parsed->encoded_host().empty()) url.host = std::string(parsed->encoded_host());
  return url;
}

Result<WebUrl> web_url() {
  const char* value = std::getenv("QUINTELL_WEB_URL");
  if (value == nullptr || !valid_utf8(value)) return parse_web_url(std::nullopt);
  return parse_web_url(std::string_view(value));
}

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length;
    char32_t code, min;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, code = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code = lead & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and values past U+10FFFF are not Unicode text.
    if (code < min || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

}  // namespace quintell::desktop
