// The permissions check runs on every page call, and a local page request decompresses anew.
#include <benchmark/benchmark.h>

#include "desktop_config/access_list.h"
#include "desktop_config/build_settings.h"
#include "desktop_config/local_path.h"

using namespace quintell::config;

namespace {

// Resolved on the first call and kept for the process, so resolution cost stays out of the timed
// loops.
const AccessList& access() {
  static const AccessList list = *resolve(main_remote_capability(), permission_manifests());
  return list;
}

// Times one check per iteration with both the window label and the web-view label set to "main".
// DoNotOptimize keeps the unused result from being dropped.
void check(benchmark::State& state, std::string command, PageOrigin origin) {
  const AccessList& list = access();
  for (auto _ : state) benchmark::DoNotOptimize(list.check(command, "main", "main", origin));
}

// This is the same address that service_page_url builds.
const std::string service_page = "https://www." + std::string(build::web_domain) + "/streaming";
const std::string preview_page = "https://feature-12." + std::string(build::preview_domain) + "/streaming?x=1";

// BENCHMARK_CAPTURE hands each case's command and origin to check as its extra arguments.
BENCHMARK_CAPTURE(check, local_page, "vcam_status", LocalPage{});
BENCHMARK_CAPTURE(check, service_page, "vcam_status", RemotePage{service_page});
BENCHMARK_CAPTURE(check, dev_server_last_entry, "plugin:event|listen", RemotePage{"http://localhost:3000/"});
BENCHMARK_CAPTURE(check, preview_page, "vcam_status", RemotePage{preview_page});
BENCHMARK_CAPTURE(check, refused_origin, "vcam_status", RemotePage{"https://other.example/streaming"});
BENCHMARK_CAPTURE(check, refused_command, "plugin:window|close", RemotePage{service_page});

// The table is built once, outside the loop. Each iteration tries the keys for the path and
// decompresses the asset that answers, because get caches nothing.
void start_page_request(benchmark::State& state) {
  EmbeddedAssets assets = compiled_assets();
  for (auto _ : state) benchmark::DoNotOptimize(resolve_local_asset(assets, "/settings/profile"));
}
BENCHMARK(start_page_request);

}  // namespace

BENCHMARK_MAIN();
