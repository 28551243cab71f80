/*
 * Builds the permission manifests and the one capability that access-list resolution consumes.
 * command_manifest turns command names into paired allow and deny permissions with hyphenated
 * identifiers, plus an optional default set; opener_manifest adds a URL-scoped permission on top
 * of that. permission_manifests assembles the app's own commands, a "core" manifest made only of a
 * default set, one manifest per core area and one per plugin, in a fixed order that the tests
 * check. main_remote_capability grants the app commands and event listen/unlisten to the "main"
 * window, for local pages and a list of remote URL patterns.
 */
#include <algorithm>

#include "desktop_config/build_settings.h"
#include "desktop_config/permissions.h"

namespace quintell::config {
namespace {

// Only underscores change, so "reveal_item_in_dir" becomes "reveal-item-in-dir".
std::string hyphenated(std::string_view command) {
  std::string out(command);
  std::ranges::replace(out, '_', '-');
  return out;
}

// An "allow-" and a "deny-" permission for every command, allows first, each group sorted by
// command; the default set holds the allows of `defaults`.
Manifest command_manifest(std::string key, std::vector<std::string> commands,
                          std::optional<std::vector<std::string>> defaults) {
  // Sorting makes permission order follow the names rather than the caller's order; for the app's
  // six commands, allows land at indices 0–5 and denies at 6–11. The defaults are neither sorted
  // nor checked against the commands.
  std::ranges::sort(commands);
  // No default set yet; the third field collects the permissions, and the fourth (named sets)
  // stays empty.
  Manifest manifest{std::move(key), std::nullopt, {}, {}};
  for (const auto& command : commands)
    manifest.permissions.push_back({"allow-" + hyphenated(command), {command}, {}, std::nullopt});
  for (const auto& command : commands)
    manifest.permissions.push_back({"deny-" + hyphenated(command), {}, {command}, std::nullopt});
  // A nullopt argument leaves the manifest with no default set at all, which is distinct from an
  // empty one.
  if (defaults) {
    manifest.default_set.emplace();
    for (const auto& command : *defaults) manifest.default_set->push_back("allow-" + hyphenated(command));
  }
  return manifest;
}

Manifest opener_manifest() {
  // The default set that command_manifest leaves empty is replaced below, so "allow-open-path" and
  // "allow-open-url" exist but are not defaults.
  Manifest opener = command_manifest("opener", {"open_path", "open_url", "reveal_item_in_dir"}, std::nullopt);
  Scope web_links;
  // One allow entry per URL pattern, each keyed by "url".
  for (const char* url : {"http://*", "https://*", "mailto:*", "tel:*"}) web_links.allow.push_back({{"url", url}});
  // A seventh permission that allows only open_url and carries the four-pattern scope; it has no
  // deny side.
  opener.permissions.push_back({"allow-default-urls", {"open_url"}, {}, std::move(web_links)});
  opener.default_set = std::vector<std::string>{"allow-default-urls", "allow-reveal-item-in-dir"};
  return opener;
}

}  // namespace

std::vector<Manifest> permission_manifests() {
  std::vector<Manifest> manifests;
  // The app manifest comes first and holds only allow and deny pairs, with no default set.
  manifests.push_back(command_manifest(std::string(app_manifest_key),
                                       {"dev_log", "tray_update", "vcam_install", "vcam_start", "vcam_status", "vcam_stop"},
                                       std::nullopt));

  // The core manifest has no permissions of its own. Its default set names each area's ":default"
  // set in this loop's order (path, event, window, ...), not sorted.
  std::vector<std::string> core_defaults;
  for (const char* area : {"path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"})
    core_defaults.push_back(std::string("core:") + area + ":default");
  manifests.push_back({"core", std::move(core_defaults), {}, {}});

  // The shell's own areas: what a capability could grant, should a page ever need it.
  manifests.push_back(command_manifest("core:app", {"app_hide", "app_show", "default_window_icon", "name", "version"},
                                       std::vector<std::string>{"default_window_icon", "name", "version"}));
  manifests.push_back(command_manifest("core:event", {"emit", "emit_to", "listen", "unlisten"},
                                       std::vector<std::string>{"emit", "emit_to", "listen", "unlisten"}));
  manifests.push_back(command_manifest("core:image", {"from_bytes", "from_path", "new", "rgba", "size"},
                                       std::vector<std::string>{"from_bytes", "from_path", "new", "rgba", "size"}));
  manifests.push_back(command_manifest("core:menu", {"append", "new", "popup", "remove", "set_as_app_menu", "set_text"},
                                       std::vector<std::string>{"append", "new", "popup", "remove", "set_text"}));
  manifests.push_back(command_manifest("core:path", {"basename", "dirname", "join", "resolve_directory"},
                                       std::vector<std::string>{"basename", "dirname", "join", "resolve_directory"}));
  manifests.push_back(command_manifest("core:resources", {"close"}, std::vector<std::string>{"close"}));
  manifests.push_back(command_manifest("core:tray", {"new", "set_icon", "set_menu", "set_tooltip", "set_visible"},
                                       std::vector<std::string>{"new", "set_icon", "set_menu", "set_tooltip", "set_visible"}));
  manifests.push_back(command_manifest("core:webview", {"create_webview", "set_webview_size", "set_webview_zoom", "webview_close"},
                                       std::vector<std::string>{"set_webview_size", "set_webview_zoom"}));
  manifests.push_back(command_manifest("core:window",
                                       {"close", "create", "hide", "maximize", "minimize", "set_focus", "set_size",
                                        "set_title", "show", "start_dragging"},
                                       std::vector<std::string>{"set_focus", "set_size", "set_title", "show"}));

  // The plugins registered at start-up.
  manifests.push_back(command_manifest("dialog", {"ask", "confirm", "message", "open", "save"},
                                       std::vector<std::string>{"ask", "confirm", "message", "open", "save"}));
  manifests.push_back(opener_manifest());
  // process offers its permissions but has no default set.
  manifests.push_back(command_manifest("process", {"exit", "restart"}, std::nullopt));
  manifests.push_back(command_manifest("updater", {"check", "download", "download_and_install", "install"},
                                       std::vector<std::string>{"check", "download", "download_and_install", "install"}));
  return manifests;
}

Capability main_remote_capability() {
  auto https = [](std::string_view host) { return "https://" + std::string(host) + "/*"; };
  auto www = [](std::string_view domain) { return "www." + std::string(domain); };
  // Permission names are bare for the app manifest and "core:event:"-prefixed for the event area,
  // matching the keys permission_manifests builds.
  return Capability{
      .identifier = "main-remote",
      .windows = {"main"},
      .webviews = {},
      .local = true,
      .remote_urls = {https(build::maker_domain), https(www(build::maker_domain)), https(build::web_domain),
                      https(www(build::web_domain)), https("*." + std::string(build::preview_domain)),
                      "http://localhost:3000/*"},
      .permissions = {"allow-dev-log", "allow-tray-update", "allow-vcam-install", "allow-vcam-start",
                      "allow-vcam-status", "allow-vcam-stop", "core:event:allow-listen", "core:event:allow-unlisten"},
  };
}

}  // namespace quintell::config
