#pragma once
// The application configuration record, built once at start-up and read-only afterwards.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "desktop_config/access_list.h"
#include "desktop_config/embedded_assets.h"
#include "desktop_config/permissions.h"
#include "quintell/semver.h"
#include "desktop_config/window_icon.h"
#include "quintell/error.h"

namespace quintell::config {

// A window the shell would open by itself; the application opens its windows in code.
struct WindowConfig {
  std::string label;
  std::string url;
};

struct AppConfig {
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::optional<std::string> content_security_policy;
  std::optional<std::string> tray_icon;
  std::string frontend_dist;
  std::optional<std::string> dev_url;
  std::vector<std::string> bundle_icons;
  nlohmann::ordered_json plugins;  // {"updater": {"endpoints", "pubkey", "windows"}}
};

struct PackageInfo {
  std::string name;
  Version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct PagePermissions {
  std::vector<Manifest> manifests;
  AccessList access;
};

// Scripts the shell adds to every page, in this order; the shell fills in their sources.
enum class PageScriptSlot { shell_interface, dialog_plugin, opener_plugin, process_plugin, updater_plugin };
struct PageScript {
  PageScriptSlot slot;
  std::string source;
};

struct Context {
  AppConfig config;
  PackageInfo package;
  std::optional<RgbaImage> default_window_icon;
  EmbeddedAssets assets;
  PagePermissions permissions;
  std::vector<PageScript> page_scripts;
};

using IconLoader = Result<RgbaImage> (*)();

// Builds the record, taking over the asset table. Fails only on a compiled-in value that does
// not parse (the version, a permission pattern): a build defect. An icon that cannot be loaded
// is logged and left out.
Result<Context> generate_context(EmbeddedAssets assets, IconLoader load_icon = load_app_icon);

// What the configuration thread runs.
Result<Context> context_entry(EmbeddedAssets assets);

// Addresses made from the build settings.
std::string service_page_url();     // the built-in web application: https://www.<web domain>/streaming
std::string download_page_url();    // https://<download host>/download
std::string update_manifest_url();  // https://<update host>/latest.json

}  // namespace quintell::config
