#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <sodium.h>

#include <cstdlib>
#include <fstream>

#include "http_client.h"
#include "platform.h"
#include "quintell/log.h"
#include "quintell/split.h"
#include "updater/minisign.h"
#include "updater/updater.h"

namespace quintell::updater {
namespace {

Result<void> check_signed_version(std::string_view trusted_comment, std::string_view offered) {
  for (auto field : split(trusted_comment, '\t')) {
    if (!field.starts_with("version:")) continue;
    auto signed_version = strip_v(field.substr(8));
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

Result<std::filesystem::path> make_temp_folder(std::filesystem::path root) {
  std::error_code tmp_error;
  if (root.empty()) root = std::filesystem::temp_directory_path(tmp_error);
  if (tmp_error) return fail(fmt::format("could not make a temporary folder for the update: {}", tmp_error.message()));
  if (sodium_init() < 0) return fail("could not make a temporary folder for the update: no random source");
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::uint64_t random;
    randombytes_buf(&random, sizeof random);
    auto folder = root / fmt::format("quintell-update-{:016x}", random);
    std::error_code ec;
    if (std::filesystem::create_directory(folder, ec)) return folder;
    if (ec) return fail(fmt::format("could not make a temporary folder for the update: {}", ec.message()));
  }
  return fail("could not make a temporary folder for the update: every name was taken");
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return fail(fmt::format("could not write the installer to {}", path.string()));
  return {};
}

std::optional<std::string> system_root() {
  if (const char* value = std::getenv("SYSTEMROOT")) return std::string(value);
  return std::nullopt;
}

Result<void> install(std::string download, const UpdateOffer& offer, const InstallContext& context) {
  auto installer = recognise_installer(std::move(download));
  if (!installer) return std::unexpected(installer.error());

  auto folder = make_temp_folder(context.temp_root);
  if (!folder) return std::unexpected(folder.error());
  auto discard_folder = [&] {
    std::error_code ignored;
    std::filesystem::remove_all(*folder, ignored);
  };
  auto path = *folder / (installer->kind == InstallerKind::executable ? "installer.exe" : "installer.msi");
  if (auto written = write_file(path, installer->bytes); !written) {
    discard_folder();
    return std::unexpected(written.error());
  }

  if (context.before_exit) context.before_exit();
  auto command = installer_command(installer->kind, path, offer.config.install_mode, offer.config.installer_args,
                                   context.app_args, system_root());
  log::debug(log_target, "Executing updater {} with parameters: {}", command.file, command.parameters);
  if (auto started = context.start(command); !started) {
    // The installer never ran, so its copy would only be litter.
    discard_folder();
    return std::unexpected(started.error());
  }
  exit_process(0);
}

}  // namespace

Result<void> verify_download(std::string_view download, const UpdateOffer& offer) {
  auto key = minisign::decode_public_key(offer.config.pubkey);
  if (!key) return std::unexpected(key.error());
  auto signature = minisign::decode_signature(offer.signature);
  if (!signature) return std::unexpected(signature.error());
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(download.data()), download.size());
  if (auto ok = minisign::verify(*key, *signature, bytes); !ok) return ok;
  return check_signed_version(signature->trusted_comment, offer.version);
}

Task<Result<void>> install_update(UpdateOffer offer, InstallContext context) {
  auto url = boost::urls::parse_uri(offer.download_url);
  if (!url || url->scheme_id() != boost::urls::scheme::https)
    log::warn(log_target, "the update download URL {} does not use the `https` protocol", offer.download_url);

  std::vector<std::string> headers{"Accept: application/octet-stream"};
  auto response = co_await http_get(offer.download_url, std::move(headers), offer.config);
  if (!response) co_return std::unexpected(Error::wrap("could not download the update: ", response.error()));
  if (response->status < 200 || response->status > 299)
    co_return fail(fmt::format("Download request failed with status: {}", response->status));
  if (response->body_error) co_return std::unexpected(Error::wrap("could not download the update: ", *response->body_error));

  if (auto verified = verify_download(response->body, offer); !verified) co_return verified;
  co_return install(std::move(response->body), offer, context);
}

}  // namespace quintell::updater
