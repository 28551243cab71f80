#pragma once
// The updater's settings: what the application configuration compiles in, and the build's platform.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quintell::updater {

// How the installer runs: "passive" shows progress only, "basicUi" a simple interface, "quiet" nothing.
enum class InstallMode { passive, basic_ui, quiet };

// "passive", "basicUi" or "quiet"; nothing for any other text.
std::optional<InstallMode> parse_install_mode(std::string_view text);

// What the platform keys of a manifest and the endpoint placeholders are made of.
struct Platform {
  std::string target;                      // "windows", "linux"
  std::string arch;                        // "x86_64", "aarch64", ...
  std::optional<std::string> bundle_type;  // "nsis" in the Windows build, none elsewhere
};

// The platform this build was made for.
Platform build_platform();

struct UpdaterConfig {
  std::vector<std::string> endpoints;        // manifest URLs, asked in order
  std::string pubkey;                        // base64 text of a minisign public key file
  InstallMode install_mode = InstallMode::passive;
  std::vector<std::string> installer_args;   // appended after the built-in installer switches
  std::string current_version;               // the running package version
  Platform platform = build_platform();

  // Trusted root certificates used instead of the system's; for tests against a local server.
  std::optional<std::filesystem::path> ca_file;
  // A transfer that receives nothing for this long is given up: a connection that silently died
  // would otherwise hold the update round forever.
  std::chrono::seconds stall_timeout{120};
  // Whole requests end within these however slowly the server answers, since the next round
  // starts only when this one has ended. A download may take long on a slow line.
  std::chrono::milliseconds manifest_timeout = std::chrono::minutes(2);
  std::chrono::milliseconds download_timeout = std::chrono::hours(2);
  // A manifest is a few kilobytes; an installer far beyond this ceiling is not ours.
  std::uint64_t max_manifest_bytes = std::uint64_t{1} << 20;
  std::uint64_t max_download_bytes = std::uint64_t{1} << 30;
};

}  // namespace quintell::updater
