#pragma once
// The resolved access list and the check the shell makes on every command call of a page.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop_config/label_pattern.h"
#include "desktop_config/permissions.h"
#include "desktop_config/url_pattern.h"
#include "quintell/error.h"

namespace quintell::config {

struct AccessEntry {
  std::optional<UrlPattern> remote;  // none: pages the application serves itself
  std::vector<LabelPattern> windows;
  std::vector<LabelPattern> webviews;
  std::optional<Scope> scope;
  bool operator==(const AccessEntry&) const = default;
};

// Where the calling page comes from.
struct LocalPage {};
struct RemotePage {
  std::string url;  // the page's current address
};
using PageOrigin = std::variant<LocalPage, RemotePage>;

struct AccessList {
  // Keyed by command: the application's by plain name, a plugin's as "plugin:<name>|<command>".
  std::map<std::string, std::vector<AccessEntry>, std::less<>> allowed;
  std::map<std::string, std::vector<AccessEntry>, std::less<>> denied;

  // Lets a call through when an allowing entry matches both the page's origin and the window
  // (or web-view) label and no denying entry does; otherwise fails with
  // "Command <command> not allowed by ACL".
  Result<void> check(std::string_view command, std::string_view window, std::string_view webview,
                     const PageOrigin& origin) const;
};

// Works the capability out against the manifests. Fails on an unknown permission or a label
// or URL pattern that does not compile.
Result<AccessList> resolve(const Capability& capability, std::span<const Manifest> manifests);

}  // namespace quintell::config
