#pragma once
// Helpers for the updater tests: temporary folders, external tools, signatures, archives.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quintell/runtime.h"

namespace updater_test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Every file below the folder, relative to it.
  std::vector<std::filesystem::path> files() const;

 private:
  std::filesystem::path path_;
};

// Whether this Windows program runs under Wine; always false elsewhere.
bool running_under_wine();

// Runs a program found on the PATH with no shell; its exit code.
int run(const std::vector<std::string>& argv);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string base64(std::string_view bytes);

std::filesystem::path key_path(std::string_view name);  // "test.key", "other.pub", ...
// The updater's pubkey setting for a committed key pair ("test" or "other").
std::string pubkey_setting(std::string_view name);
// A signature made by minisign with the key pair `key`, as the manifest carries it (base64).
std::string sign(std::string_view data, std::string_view key, std::string_view trusted_comment, bool legacy = false);

// A zip archive holding the given (name, content) entries in order, stored uncompressed.
std::string zip_archive(const std::vector<std::pair<std::string, std::string>>& entries);

struct Certificate {
  std::filesystem::path cert, key;
};
// A self-signed certificate for the given subjectAltName ("DNS:localhost,IP:127.0.0.1").
Certificate make_certificate(const std::filesystem::path& dir, std::string_view subject_alt_names);

// The growth of the process's peak resident memory over a stretch of a test (Linux: the peak is
// reset through /proc/self/clear_refs when the stretch starts).
class PeakMemory {
 public:
  PeakMemory();
  std::int64_t growth_bytes() const;

 private:
  std::int64_t start_ = 0;
};

template <class T>
T run_task(quintell::Task<T> task) {
  quintell::Runtime rt{2};
  return rt.block_on(std::move(task));
}

}  // namespace updater_test
