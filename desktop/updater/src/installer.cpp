/*
 * Tells downloads apart by their first bytes and takes the installer out of a zip archive.
 * download_format judges a head the caller read. extract_installer opens the archive with libzip
 * and takes the first entry whose name ends in .exe or .msi. It copies that entry under the fixed
 * name for its kind and returns the libsodium generic hash of the bytes written, so the caller can
 * check the file later.
 */
#include "updater/installer.h"

#include <fmt/format.h>
#include <sodium.h>
#include <zip.h>

#include <fstream>
#include <memory>
#include <vector>

namespace quintell::updater {
namespace {

constexpr std::string_view msi_magic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// "PK" must be followed by one of three byte pairs: 3 4, 5 6 or 7 8; fewer than four bytes never
// match.
bool is_zip(std::string_view b) {
  return b.size() >= 4 && b.starts_with("PK") &&
         ((b[2] == 3 && b[3] == 4) || (b[2] == 5 && b[3] == 6) || (b[2] == 7 && b[3] == 8));
}

// libzip takes a narrow char path, so the char8_t text is copied byte for byte.
std::string utf8(const std::filesystem::path& path) {
  auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Turns libzip's open error code into text, releasing the error object afterwards.
std::string zip_open_error(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return "could not open the update archive: " + text;
}

// Copies one entry into `file`, hashing what is written; libzip checks the entry's CRC at its end.
Result<minisign::Digest> copy_entry(zip_t* zip, zip_uint64_t index, std::string_view name,
                                    const std::filesystem::path& file) {
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entry(zip_fopen_index(zip, index, 0), zip_fclose);
  if (!entry) return fail(fmt::format("could not read {} from the update archive: {}", name, zip_strerror(zip)));
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return fail(fmt::format("could not write the installer to {}", file.string()));
  if (sodium_init() < 0) return fail("could not set up the hash of the installer");
  crypto_generichash_state state;
  // No key, 64 bytes of output.
  crypto_generichash_init(&state, nullptr, 0, 64);
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (n < 0) return fail(fmt::format("could not read {} from the update archive: {}", name, zip_file_strerror(entry.get())));
    if (n == 0) break;
    // A write failure leaves the stream failed, which the check after close catches.
    out.write(buffer.data(), n);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                              static_cast<unsigned long long>(n));
  }
  out.close();
  if (!out) return fail(fmt::format("could not write the installer to {}", file.string()));
  minisign::Digest digest;
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

}  // namespace

Result<DownloadFormat> download_format(std::string_view head) {
  // Checked in this order; the first match decides.
  if (head.starts_with("MZ")) return DownloadFormat::executable;
  if (head.starts_with(msi_magic)) return DownloadFormat::windows_installer;
  if (is_zip(head)) return DownloadFormat::zip;
  return fail("the update is not an installer in a known format (executable, Windows Installer package or zip)");
}

// Any kind other than executable gets the .msi name.
std::string_view installer_file_name(InstallerKind kind) {
  return kind == InstallerKind::executable ? "installer.exe" : "installer.msi";
}

Result<ExtractedInstaller> extract_installer(const std::filesystem::path& archive, const std::filesystem::path& folder) {
  int open_error = 0;
  std::unique_ptr<zip_t, decltype(&zip_discard)> zip(zip_open(utf8(archive).c_str(), ZIP_RDONLY, &open_error),
                                                     zip_discard);
  if (!zip) return fail(zip_open_error(open_error));

  // On error this is negative and the loop does not run, ending at the "no installer" error.
  zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw_name = zip_get_name(zip.get(), static_cast<zip_uint64_t>(i), 0);
    if (!raw_name) continue;
    std::string_view name = raw_name;
    InstallerKind kind;
    // Case-sensitive: an entry named "SETUP.EXE" is skipped.
    if (name.ends_with(".exe"))
      kind = InstallerKind::executable;
    else if (name.ends_with(".msi"))
      kind = InstallerKind::windows_installer;
    else
      continue;
    // The file name comes from the kind, not the entry, so folder parts in an entry's name never
    // reach the file system.
    auto file = folder / installer_file_name(kind);
    auto digest = copy_entry(zip.get(), static_cast<zip_uint64_t>(i), name, file);
    if (!digest) return std::unexpected(digest.error());
    // The first match wins; later entries are never looked at.
    return ExtractedInstaller{kind, file, *digest};
  }
  return fail("the update archive holds no .exe or .msi installer");
}

}  // namespace quintell::updater
