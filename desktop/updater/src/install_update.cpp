/*
 * Downloads the offered update into a fresh private folder, verifies it and starts its installer,
 * then exits. install_update makes the folder and streams the download into it. install reads the
 * file's first bytes to learn its format, gives a bare installer its fixed name, holds it against
 * change and verifies the signature and signed version. For a zip, it extracts the installer,
 * holds it and compares it with the digest taken while extracting. Every early return drops the
 * holds and then UpdateFolder removes the folder.
 */
#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <utility>

#include "http_client.h"
#include "platform.h"
#include "quintell/log.h"
#include "quintell/split.h"
#include "updater/minisign.h"
#include "updater/updater.h"

namespace quintell::updater {
namespace {

// Only the first tab-separated field starting with "version:" counts.
Result<void> check_signed_version(std::string_view trusted_comment, std::string_view offered) {
  for (auto field : split(trusted_comment, '\t')) {
    if (!field.starts_with("version:")) continue;
    auto signed_version = strip_v(field.substr(8));
    // Compared as parsed versions rather than as text; if either side does not parse, that counts
    // as a mismatch.
    auto a = parse_version(signed_version);
    auto b = parse_version(offered);
    if (a && b && *a == *b) return {};
    return fail(fmt::format(
        "The update was signed for version {} but the update endpoint announced version {}. The endpoint response may "
        "have been tampered with to force installing a different release.",
        signed_version, offered));
  }
  return {};
}

// A new folder that only this user can write in, for the download and the installer; it goes
// again with everything in it, unless the installer started and the process ended.
class UpdateFolder {
 public:
  // An empty root means the system's temporary folder. Up to 16 random 64-bit names are tried,
  // e.g. "quintell-update-" plus 16 hex digits. A false result means the name was taken and
  // another is drawn, while an error stops at once.
  static Result<UpdateFolder> make(std::filesystem::path root) {
    auto error = [](std::string_view why) { return fail(fmt::format("could not make a temporary folder for the update: {}", why)); };
    std::error_code tmp_error;
    if (root.empty()) root = std::filesystem::temp_directory_path(tmp_error);
    if (tmp_error) return error(tmp_error.message());
    // randombytes_buf needs libsodium set up first.
    if (sodium_init() < 0) return error("no random source");
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::uint64_t random;
      randombytes_buf(&random, sizeof random);
      auto folder = root / fmt::format("quintell-update-{:016x}", random);
      auto created = create_private_folder(folder);
      if (!created) return error(created.error().text());
      if (*created) return UpdateFolder(std::move(folder));
    }
    return error("every name was taken");
  }

  // The moved-from folder keeps an empty path, so only one object ever removes the folder.
  UpdateFolder(UpdateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  UpdateFolder& operator=(UpdateFolder&&) = delete;
  ~UpdateFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    // Errors are ignored: a destructor has no way to report them.
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit UpdateFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Reads up to format_head_size bytes; a shorter file is not an error, and gcount trims the head to
// what was read, so a 3-byte file yields a 3-byte head.
Result<std::string> read_head(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string head(format_head_size, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  if (in.bad() || (!in && !in.eof())) return fail(fmt::format("could not read the downloaded file {}", file.string()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head;
}

Result<FileHold> hold(const std::filesystem::path& file) {
  auto held = hold_file(file);
  if (!held) return std::unexpected(Error::wrap("could not keep the installer from being changed: ", held.error()));
  return held;
}

// Unset, the installer command falls back to a bare "msiexec.exe".
std::optional<std::string> system_root() {
  if (const char* value = std::getenv("SYSTEMROOT")) return std::string(value);
  return std::nullopt;
}

// Everything after the download: the file that is verified is the file that is started, or the
// archive it is taken from. Holds are released before the folder goes.
Result<void> install(const std::filesystem::path& download, const std::filesystem::path& folder,
                     const UpdateOffer& offer, const InstallContext& context) {
  auto head = read_head(download);
  if (!head) return std::unexpected(head.error());
  auto format = download_format(*head);

  // Named for the shell before it is held: a held file cannot be renamed.
  auto file = download;
  // Stays empty for a zip until extraction names the kind; every path that reaches the command has
  // set it.
  std::optional<InstallerKind> kind;
  if (format && *format != DownloadFormat::zip) {
    kind = *format == DownloadFormat::executable ? InstallerKind::executable : InstallerKind::windows_installer;
    file = folder / installer_file_name(*kind);
    std::error_code ec;
    std::filesystem::rename(download, file, ec);
    if (ec) return fail(fmt::format("could not write the installer to {}: {}", file.string(), ec.message()));
  }
  auto download_hold = hold(file);
  if (!download_hold) return std::unexpected(download_hold.error());
  // Verification reads the held file, so the bytes checked are the bytes that get started.
  if (auto verified = verify_download(file, offer); !verified) return verified;
  // An unknown format is reported only after the signature check, so a bad signature is the error
  // seen first.
  if (!format) return std::unexpected(format.error());

  FileHold installer_hold;
  if (*format == DownloadFormat::zip) {
    auto extracted = extract_installer(file, folder);
    if (!extracted) return std::unexpected(extracted.error());
    auto held = hold(extracted->file);
    if (!held) return std::unexpected(held.error());
    installer_hold = std::move(*held);
    // What is held must be what came out of the verified archive.
    auto digest = minisign::file_digest(extracted->file);
    if (!digest) return std::unexpected(digest.error());
    if (*digest != extracted->digest) return fail("the installer changed after it was taken from the update archive");
    // The archive has served; only the installer stays behind once the process has ended.
    download_hold->reset();
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    kind = extracted->kind;
    file = extracted->file;
  }

  // Runs before the installer starts.
  if (context.before_exit) context.before_exit();
  auto command = installer_command(*kind, file, offer.config.install_mode, offer.config.installer_args,
                                   context.app_args, system_root());
  log::debug(log_target, "Executing updater {} with parameters: {}", command.file, command.parameters);
  if (auto started = context.start(command); !started) return std::unexpected(started.error());
  // Reached only after a successful start; the process ends here with code 0.
  exit_process(0);
}

}  // namespace

// Any decode failure returns its own error before the file is read; the version check runs only
// once the signature holds.
Result<void> verify_download(const std::filesystem::path& file, const UpdateOffer& offer) {
  auto key = minisign::decode_public_key(offer.config.pubkey);
  if (!key) return std::unexpected(key.error());
  auto signature = minisign::decode_signature(offer.signature);
  if (!signature) return std::unexpected(signature.error());
  if (auto ok = minisign::verify_file(*key, *signature, file); !ok) return ok;
  return check_signed_version(signature->trusted_comment, offer.version);
}

Task<Result<void>> install_update(UpdateOffer offer, InstallContext context) {
  // Downloading an installer that cannot run would only cost the user the transfer.
  if (!context.start) co_return fail("this build does not install updates: the installer runs only on Windows");
  // A non-https URL only draws a warning; the download goes ahead and the signature check after it
  // decides.
  auto url = boost::urls::parse_uri(offer.download_url);
  if (!url || url->scheme_id() != boost::urls::scheme::https)
    log::warn(log_target, "the update download URL {} does not use the `https` protocol", offer.download_url);

  // Made before any transfer, so a failure here costs no download.
  auto folder = UpdateFolder::make(context.temp_root);
  if (!folder) co_return std::unexpected(folder.error());
  // Streamed to the file rather than held in memory, and verified from there.
  auto download = folder->path() / "download";
  HttpRequest request{offer.download_url, {"Accept: application/octet-stream"}, offer.config.max_download_bytes,
                      offer.config.download_timeout, download};
  auto response = co_await http_get(std::move(request), offer.config);
  if (!response) co_return std::unexpected(Error::wrap("could not download the update: ", response.error()));
  // The status is checked before the body error, so a 404 whose body was cut short reports the
  // status.
  if (response->status < 200 || response->status > 299)
    co_return fail(fmt::format("Download request failed with status: {}", response->status));
  if (response->body_error) co_return std::unexpected(Error::wrap("could not download the update: ", *response->body_error));

  co_return install(download, folder->path(), offer, context);
}

}  // namespace quintell::updater
