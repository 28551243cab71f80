#pragma once
// How the shell answers a request for a local page from the embedded assets.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_config/embedded_assets.h"

namespace quintell::config {

struct LocalAsset {
  std::string key;  // the asset that answered, e.g. "/index.html"
  Bytes bytes;      // decompressed
};

// The keys tried for a request path, in order: the path percent-decoded and without a
// trailing "/" (empty: "index.html", else without one leading "/"), then with ".html",
// then with "/index.html", and last the start page; each with "/" in front.
std::vector<std::string> local_asset_keys(std::string_view request_path);

// The first of those keys that the table yields; every path not itself a key ends at the
// start page, so none means the start page itself is missing or corrupt.
std::optional<LocalAsset> resolve_local_asset(const EmbeddedAssets& assets, std::string_view request_path);

}  // namespace quintell::config
