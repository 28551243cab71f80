#pragma once
// GET requests through libcurl on a thread of their own, awaited by the calling task.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quintell/error.h"
#include "quintell/runtime.h"
#include "updater/config.h"

namespace quintell::updater {

struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;
  std::uint64_t max_body_bytes = 0;
  std::chrono::milliseconds timeout{0};  // the whole request, from start to the body's end, checked at least once a second
  // Set: the body is written to this new file instead of being kept in memory.
  std::optional<std::filesystem::path> body_file;
};

struct HttpResponse {
  long status = 0;
  std::string body;  // empty when the body went to a file
  std::uint64_t body_bytes = 0;
  // Set when the status line came but the body did not arrive whole (cut short, too large, too slow).
  std::optional<Error> body_error;
};

// Certificate and host-name checks are always on; only http and https are spoken, and a request
// made over https follows redirects to https only. Aborting the awaiting task abandons the
// transfer; its thread ends soon after.
Task<Result<HttpResponse>> http_get(HttpRequest request, const UpdaterConfig& config);

// Abandons every request still running and waits for their threads. Runs by itself when the
// process exits, so that no request thread outlives the process's own clean-up.
void end_request_threads();

// Request threads that have not ended yet.
std::size_t running_request_threads();

}  // namespace quintell::updater
