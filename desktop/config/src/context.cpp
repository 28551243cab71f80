/*
 * Assembles the application's configuration record from compiled-in constants and build settings.
 * generate_context fills in the application settings and loads the window icon through the given
 * loader, where a failure only logs a warning. It then parses the build version, resolves the page
 * access list from the manifests and the main capability, and lays out the empty page-script
 * slots. Everything, together with the asset table, is moved into one Context. context_entry makes
 * the same call with the platform's icon loader.
 */
#include "desktop_config/context.h"

#include "desktop_config/build_settings.h"
#include "quintell/log.h"

namespace quintell::config {
namespace {

constexpr std::string_view product_name = "Pelmora";
constexpr std::string_view identifier = "io.quintell.desktop";

// The updater reads its feed from update_manifest_url and uses the compiled-in public key. It
// installs in passive mode on Windows.
nlohmann::ordered_json plugin_settings() {
  nlohmann::ordered_json updater;
  updater["endpoints"] = nlohmann::ordered_json::array({update_manifest_url()});
  updater["pubkey"] = build::updater_pubkey;
  updater["windows"] = {{"installMode", "passive"}};
  nlohmann::ordered_json plugins = nlohmann::ordered_json::object();
  plugins["updater"] = std::move(updater);
  return plugins;
}

// A load failure becomes a warning and no icon, so a missing icon does not stop start-up.
std::optional<RgbaImage> default_window_icon(IconLoader load_icon) {
  auto icon = load_icon();
  if (icon) return std::move(*icon);
  log::warn("quintell_desktop", "failed to load the default window icon from the application icon resource: {}",
            icon.error().text());
  return std::nullopt;
}

}  // namespace

std::string service_page_url() { return "https://www." + std::string(build::web_domain) + "/streaming"; }
std::string download_page_url() { return "https://" + std::string(build::download_host) + "/download"; }
std::string update_manifest_url() { return "https://" + std::string(build::update_host) + "/latest.json"; }

Result<Context> generate_context(EmbeddedAssets assets, IconLoader load_icon) {
  AppConfig config{
      .product_name = std::string(product_name),
      .main_binary_name = std::string(product_name),
      .version = std::string(build::version),
      .identifier = std::string(identifier),
      .windows = {},
      .content_security_policy = std::nullopt,
      .tray_icon = std::nullopt,
      .frontend_dist = "dist",
      .dev_url = std::nullopt,
      .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                       "icons/icon.ico"},
      .plugins = plugin_settings(),
  };

  // The icon is loaded before the version is parsed, so the loader runs even when generate_context
  // fails later.
  auto icon = default_window_icon(load_icon);

  auto version = parse_version(build::version);
  if (!version) return std::unexpected(version.error());
  PackageInfo package{std::string(product_name), std::move(*version), "", "", "quintell-desktop"};

  // The manifests are kept in the record, and resolve reads them from there.
  PagePermissions permissions{permission_manifests(), {}};
  auto access = resolve(main_remote_capability(), permissions.manifests);
  if (!access) return std::unexpected(access.error());
  permissions.access = std::move(*access);

  std::vector<PageScript> scripts;
  // The sources stay empty for the shell to fill in. This order is the order the scripts are added
  // to each page.
  for (auto slot : {PageScriptSlot::shell_interface, PageScriptSlot::dialog_plugin, PageScriptSlot::opener_plugin,
                    PageScriptSlot::process_plugin, PageScriptSlot::updater_plugin})
    scripts.push_back({slot, {}});

  return Context{std::move(config), std::move(package), std::move(icon), std::move(assets), std::move(permissions),
                 std::move(scripts)};
}

Result<Context> context_entry(EmbeddedAssets assets) { return generate_context(std::move(assets)); }

}  // namespace quintell::config
