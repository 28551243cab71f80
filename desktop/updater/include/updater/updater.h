#pragma once
// The updater component: asks the release manifest for a newer version, then downloads,
// verifies and starts its installer. Logs under the target "quintell_updater".
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quintell/error.h"
#include "quintell/runtime.h"
#include "updater/config.h"
#include "updater/installer.h"
#include "updater/offer.h"

namespace quintell::updater {

// Asks the endpoints in order; nothing when the newest release is not newer than ours (or an
// endpoint answers 204).
Task<Result<std::optional<UpdateOffer>>> find_update(UpdaterConfig config);

// Checks that the downloaded `file` carries a valid signature by our key, signed for the offered version.
Result<void> verify_download(const std::filesystem::path& file, const UpdateOffer& offer);

using InstallerStart = std::function<Result<void>(const InstallerCommand&)>;
// What starts the installer: the shell's execute operation on Windows. Empty where no installer
// can run; an update is then refused before anything is downloaded.
InstallerStart installer_start();
#if defined(_WIN32)
Result<void> start_installer(const InstallerCommand& command);
#endif

// The application's own arguments, without the program path.
std::vector<std::string> process_arguments();

struct InstallContext {
  std::function<void()> before_exit;  // the shell's clean-up before exit
  std::vector<std::string> app_args = process_arguments();
  // Empty: the system's temporary folder, looked up only when the installer is written.
  std::filesystem::path temp_root;
  InstallerStart start = installer_start();
};

// Downloads into a new folder that only this user can write in, verifies what was written and
// starts it, then ends the process with exit code 0. Returns only when something failed, and
// then leaves nothing behind.
Task<Result<void>> install_update(UpdateOffer offer, InstallContext context);

}  // namespace quintell::updater
