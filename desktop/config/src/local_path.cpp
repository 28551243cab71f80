/*
 * Turns a request path into the embedded-asset keys to try, then looks them up in order. The path
 * is percent-decoded and loses one trailing and one leading "/", and an empty path becomes
 * "index.html"; resolve_local_asset returns the first key the store holds, together with its
 * bytes.
 */
#include "desktop_config/local_path.h"

namespace quintell::config {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" not followed by two hex digits stays as it is, as browsers leave it.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

std::vector<std::string> local_asset_keys(std::string_view request_path) {
  std::string path = percent_decode(request_path);
  if (path.ends_with('/')) path.pop_back();
  if (path.empty()) {
    path = "index.html";
  } else if (path.starts_with('/')) {
    path.erase(0, 1);
  }
  // Example: "/docs/" gives "/docs", "/docs.html", "/docs/index.html" and finally "/index.html",
  // which is the fallback for any path.
  return {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
}

std::optional<LocalAsset> resolve_local_asset(const EmbeddedAssets& assets, std::string_view request_path) {
  for (auto& key : local_asset_keys(request_path)) {
    if (auto bytes = assets.get(key)) return LocalAsset{std::move(key), std::move(*bytes)};
  }
  return std::nullopt;
}

}  // namespace quintell::config
