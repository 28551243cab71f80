#pragma once
// GET requests through libcurl on a thread of their own, awaited by the calling task.
#include <optional>
#include <string>
#include <vector>

#include "quintell/error.h"
#include "quintell/runtime.h"
#include "updater/config.h"

namespace quintell::updater {

struct HttpResponse {
  long status = 0;
  std::string body;
  // Set when the status line came but the body did not arrive whole.
  std::optional<Error> body_error;
};

// Certificate and host-name checks are always on; only http and https are spoken, redirects
// included. Aborting the awaiting task abandons the transfer.
Task<Result<HttpResponse>> http_get(std::string url, std::vector<std::string> headers, const UpdaterConfig& config);

}  // namespace quintell::updater
