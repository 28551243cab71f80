#include "app/web_url.h"

#include <cstdlib>

#include "desktop_config/context.h"
#include "shell/web_address.h"

namespace quintell::desktop {

std::string WebUrl::host_debug() const { return host ? "Some(\"" + *host + "\")" : "None"; }

namespace {

// Whether the URL standard's parser finds a scheme: after the blanks and control characters it
// trims, a letter, then letters, digits, "+", "-" or ".", then ":". Tabs and line feeds are
// skipped wherever they are.
bool has_scheme(std::string_view text) {
  const auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && c0_or_space(text.front())) text.remove_prefix(1);
  bool first = true;
  for (char c : text) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (c == ':') return !first;
    if (!letter && (first || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return false;
    first = false;
  }
  return false;
}

}  // namespace

Result<WebUrl> parse_web_url(std::optional<std::string_view> override_value) {
  const std::string text(override_value ? *override_value : config::service_page_url());
  // Judged by the web view's own parser, so that what is taken here is what the window loads.
  auto address = shell::read_web_address(text);
  if (!address)
    return fail(std::string("QUINTELL_WEB_URL must be a URL: ") +
                (has_scheme(text) ? "invalid URL syntax" : "relative URL without a base"));
  return WebUrl{text, std::move(address->host)};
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
