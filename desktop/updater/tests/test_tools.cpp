// The test tools that are the same on every platform.
#include "test_tools.h"

#include <sodium.h>
#include <zip.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace updater_test {

// Removal errors are ignored, so the destructor never throws.
TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// Paths of regular files anywhere below the folder, relative to it. Folders themselves are left
// out.
std::vector<std::filesystem::path> TempDir::files() const {
  std::vector<std::filesystem::path> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_))
    if (entry.is_regular_file()) out.push_back(std::filesystem::relative(entry.path(), path_));
  return out;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Throws instead of returning empty, so an unreadable file cannot pass for an empty one.
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  // Truncates any existing file. A failed open or write throws.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string base64(std::string_view bytes) {
  // The length sodium reports includes a terminating NUL, which is cut off after encoding.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::filesystem::path key_path(std::string_view name) { return std::filesystem::path(UPDATER_TEST_KEYS) / name; }

// The setting is the whole .pub file, comment line included, in base64.
std::string pubkey_setting(std::string_view name) { return base64(read_file(key_path(std::string(name) + ".pub"))); }

// Signs by running the minisign tool with the named key, and -l requests the legacy, non-prehashed
// form. Returns the whole .minisig file in base64, the form decode_signature reads. Any failure
// throws.
std::string sign(std::string_view data, std::string_view key, std::string_view trusted_comment, bool legacy) {
  TempDir dir;
  auto file = dir.path() / "payload";
  write_file(file, data);
  std::vector<std::string> argv{"minisign", "-S", "-s", key_path(std::string(key) + ".key").string(), "-m",
                                file.string(), "-x", (dir.path() / "payload.minisig").string(),
                                "-t", std::string(trusted_comment)};
  if (legacy) argv.push_back("-l");
  if (run(argv) != 0) throw std::runtime_error("minisign could not sign");
  return base64(read_file(dir.path() / "payload.minisig"));
}

std::string zip_archive(const std::vector<std::pair<std::string, std::string>>& entries) {
  TempDir dir;
  auto path = dir.path() / "archive.zip";
  int error = 0;
  zip_t* zip = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) throw std::runtime_error("zip_open failed");
  for (const auto& [name, content] : entries) {
    // The last argument 0 leaves the buffer owned by the caller. libzip reads it at zip_close, and
    // entries stays alive until then.
    zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
    zip_int64_t index = source ? zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    // Stored, not compressed, so that a test can damage an entry's bytes where it finds them.
    if (index < 0 || zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) < 0)
      throw std::runtime_error("zip_file_add failed");
  }
  if (zip_close(zip) != 0) throw std::runtime_error("zip_close failed");
  return read_file(path);
}

// Makes a self-signed P-256 certificate valid for two days, with the given subjectAltName value
// and an unencrypted key.
Certificate make_certificate(const std::filesystem::path& dir, std::string_view subject_alt_names) {
  Certificate c{dir / "cert.pem", dir / "key.pem"};
  int rc = run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", c.key.string(), "-out", c.cert.string(), "-days", "2", "-subj", "/CN=update test server",
                "-addext", "subjectAltName=" + std::string(subject_alt_names)});
  if (rc != 0) throw std::runtime_error("openssl could not make a certificate");
  return c;
}

}  // namespace updater_test
