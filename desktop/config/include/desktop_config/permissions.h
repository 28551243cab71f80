#pragma once
// Permission manifests and the capability that grants some of their permissions to pages.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace quintell::config {

// Values handed to a command alongside a permission.
struct Scope {
  std::vector<nlohmann::ordered_json> allow;
  std::vector<nlohmann::ordered_json> deny;
  bool operator==(const Scope&) const = default;
};

struct Permission {
  std::string identifier;
  std::vector<std::string> commands_allow;  // bare command names of the manifest's owner
  std::vector<std::string> commands_deny;
  std::optional<Scope> scope;
};

// Members are identifiers within the same manifest, or "<manifest key>:<identifier>".
struct PermissionSet {
  std::string identifier;
  std::vector<std::string> permissions;
};

struct Manifest {
  std::string key;
  std::optional<std::vector<std::string>> default_set;  // referred to as "<key>:default"
  std::vector<Permission> permissions;
  std::vector<PermissionSet> sets;
};

// The key of the application's own manifest; its permissions are named without a key.
inline constexpr std::string_view app_manifest_key = "__app-acl__";

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;   // label patterns
  std::vector<std::string> webviews;  // label patterns
  bool local = false;                 // pages the application serves itself
  std::vector<std::string> remote_urls;  // URL patterns
  std::vector<std::string> permissions;
};

// The fifteen manifests: the application's own, then the shell's areas and its plugins'.
std::vector<Manifest> permission_manifests();

// `main-remote`: the window "main" on the local pages and the six remote URL patterns may
// call the application's six commands and listen to events.
Capability main_remote_capability();

}  // namespace quintell::config
