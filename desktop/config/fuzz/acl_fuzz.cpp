// Fuzzes the permissions check with arbitrary page addresses, and the pattern compiler with the
// input's first line. A call may only be let through for a page on one of the allowed hosts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop_config/access_list.h"
#include "desktop_config/build_settings.h"

using namespace quintell::config;

namespace {

const AccessList& access_list() {
  static const AccessList list = [] {
    auto resolved = resolve(main_remote_capability(), permission_manifests());
    if (!resolved) std::abort();
    return *resolved;
  }();
  return list;
}

bool allowed_host(const std::string& host) {
  std::string web(build::web_domain), maker(build::maker_domain);
  return host == web || host == "www." + web || host == maker || host == "www." + maker || host == "localhost" ||
         host.ends_with("." + std::string(build::preview_domain));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  auto newline = input.find('\n');
  if (newline != std::string_view::npos) {
    if (auto pattern = UrlPattern::compile(input.substr(0, newline))) {
      if (auto page = PageUrl::parse(input.substr(newline + 1))) (void)pattern->matches(*page);
    }
  }

  for (std::string_view command : {"vcam_start", "plugin:event|listen", "plugin:event|emit"}) {
    auto verdict = access_list().check(command, "main", "main", RemotePage{std::string(input)});
    if (!verdict) continue;
    auto page = PageUrl::parse(input);
    if (command == "plugin:event|emit" || !page || !allowed_host(page->host)) std::abort();
  }
  return 0;
}
