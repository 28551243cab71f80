/*
 * Turns a capability and the permission manifests into per-command allow and deny lists, and
 * decides whether a single call may go through. resolve compiles the capability's label and URL
 * patterns and expands each permission name, through sets and default sets, into concrete
 * permissions. For every command of those permissions it adds one entry per origin: a local entry
 * when local pages are enabled, and one entry per remote pattern. Each entry carries all the
 * capability's label patterns and the permission's scope. check parses the page address once and
 * looks the command up in both maps.
 */
#include "desktop_config/access_list.h"

#include <algorithm>

namespace quintell::config {
namespace {

// Points into the manifests passed to resolve and is used only before resolve returns.
struct Granted {
  std::string_view manifest_key;
  const Permission* permission;
};

// A permission set may name other sets, so names are expanded recursively; a cycle is a
// broken manifest and shows up as too deep a nesting.
Result<void> expand(std::string_view name, std::string_view current_key, std::span<const Manifest> manifests,
                    std::vector<Granted>& out, int depth = 0) {
  auto unknown = [&] { return fail("unknown permission \"" + std::string(name) + "\""); };
  // Depth counts nested set expansions. Past 16 the name fails, which also stops a set that
  // includes itself.
  if (depth > 16) return fail("permission sets nest too deep at \"" + std::string(name) + "\"");

  // rfind splits at the last colon, so "core:event:default" gives key "core:event" and id
  // "default". A name without a colon is looked up in the manifest currently being expanded.
  auto colon = name.rfind(':');
  std::string_view key = colon == std::string_view::npos ? current_key : name.substr(0, colon);
  std::string_view id = colon == std::string_view::npos ? name : name.substr(colon + 1);
  auto manifest = std::ranges::find(manifests, key, &Manifest::key);
  if (manifest == manifests.end()) return unknown();

  // Set members are resolved relative to the manifest that holds the set, which is passed down as
  // the current key.
  auto expand_all = [&](const std::vector<std::string>& members) -> Result<void> {
    for (const auto& member : members)
      if (auto ok = expand(member, manifest->key, manifests, out, depth + 1); !ok) return ok;
    return {};
  };
  // When the manifest has no default set, "default" falls through and can still match a permission
  // or set with that identifier.
  if (id == "default" && manifest->default_set) return expand_all(*manifest->default_set);
  if (auto p = std::ranges::find(manifest->permissions, id, &Permission::identifier); p != manifest->permissions.end()) {
    out.push_back({manifest->key, &*p});
    return {};
  }
  if (auto s = std::ranges::find(manifest->sets, id, &PermissionSet::identifier); s != manifest->sets.end())
    return expand_all(s->permissions);
  return unknown();
}

// Application commands keep their bare name. Other commands become "plugin:<key>|<command>" with
// any "core:" prefix dropped, so key "core:event" and command "listen" give "plugin:event|listen".
std::string command_name(std::string_view manifest_key, std::string_view command) {
  if (manifest_key == app_manifest_key) return std::string(command);
  std::string_view plugin = manifest_key.starts_with("core:") ? manifest_key.substr(5) : manifest_key;
  return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

Result<std::vector<LabelPattern>> compile_labels(const std::vector<std::string>& patterns) {
  std::vector<LabelPattern> out;
  for (const auto& text : patterns) {
    auto pattern = LabelPattern::compile(text);
    if (!pattern) return std::unexpected(pattern.error());
    out.push_back(std::move(*pattern));
  }
  return out;
}

}  // namespace

Result<AccessList> resolve(const Capability& capability, std::span<const Manifest> manifests) {
  // Every pattern is compiled before any permission is expanded, so one bad pattern fails the
  // whole resolve.
  auto windows = compile_labels(capability.windows);
  if (!windows) return std::unexpected(windows.error());
  auto webviews = compile_labels(capability.webviews);
  if (!webviews) return std::unexpected(webviews.error());
  std::vector<UrlPattern> remotes;
  for (const auto& text : capability.remote_urls) {
    auto pattern = UrlPattern::compile(text);
    if (!pattern) return std::unexpected(pattern.error());
    remotes.push_back(std::move(*pattern));
  }

  std::vector<Granted> granted;
  for (const auto& name : capability.permissions)
    if (auto ok = expand(name, app_manifest_key, manifests, granted); !ok) return std::unexpected(ok.error());

  AccessList list;
  auto add = [&](auto& map, std::string_view key, const std::vector<std::string>& commands, const Permission& p) {
    for (const auto& command : commands) {
      // Several permissions granting the same command add their entries under the same key.
      auto& entries = map[command_name(key, command)];
      auto entry = [&](std::optional<UrlPattern> remote) {
        return AccessEntry{std::move(remote), *windows, *webviews, p.scope};
      };
      // A local entry has no remote pattern. If local is false and there are no remote URLs, the
      // command gets an empty entry list and never matches.
      if (capability.local) entries.push_back(entry(std::nullopt));
      for (const auto& remote : remotes) entries.push_back(entry(remote));
    }
  };
  for (const auto& [key, permission] : granted) {
    add(list.allowed, key, permission->commands_allow, *permission);
    // A command denied by any granted permission is blocked in check, whichever permission allows
    // it.
    add(list.denied, key, permission->commands_deny, *permission);
  }
  return list;
}

Result<void> AccessList::check(std::string_view command, std::string_view window, std::string_view webview,
                               const PageOrigin& origin) const {
  const bool local = std::holds_alternative<LocalPage>(origin);
  // An address that does not parse matches no remote pattern.
  std::optional<PageUrl> url;
  if (const auto* remote = std::get_if<RemotePage>(&origin)) {
    if (auto parsed = PageUrl::parse(remote->url)) url = std::move(*parsed);
  }

  auto entry_matches = [&](const AccessEntry& entry) {
    // A remote entry needs a parsed address that its pattern matches. An entry without a remote
    // pattern matches only local pages.
    bool origin_ok = entry.remote ? url && entry.remote->matches(*url) : local;
    // Either label is enough: the window label or the web-view label matching any of the entry's
    // patterns.
    bool label_ok = std::ranges::any_of(entry.windows, [&](const auto& p) { return p.matches(window); }) ||
                    std::ranges::any_of(entry.webviews, [&](const auto& p) { return p.matches(webview); });
    return origin_ok && label_ok;
  };
  auto listed = [&](const auto& map) {
    auto it = map.find(command);
    return it != map.end() && std::ranges::any_of(it->second, entry_matches);
  };
  // Deny is checked first and wins. A command with no allowing match fails even when it is not
  // denied.
  if (!listed(denied) && listed(allowed)) return {};
  return fail("Command " + std::string(command) + " not allowed by ACL");
}

}  // namespace quintell::config
