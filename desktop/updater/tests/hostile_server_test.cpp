// The updater against a server that means harm: every request ends with an error of its own and
// the process runs on, with its memory bounded by the caps.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "http_client.h"
#include "quintell/testing/eventually.h"
#include "test_tools.h"
#include "update_server.h"
#include "updater/updater.h"

using namespace quintell::updater;
using namespace updater_test;
using nlohmann::json;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

const std::string installer = std::string("MZ\x90\x00\x03", 5) + "pretend installer";

UpdaterConfig config_for(std::string endpoint) {
  UpdaterConfig config;
  config.endpoints = {std::move(endpoint)};
  config.current_version = "1.1.0";
  config.platform = Platform{"windows", "x86_64", "nsis"};
  config.pubkey = pubkey_setting("test");
  return config;
}

// Short enough for a test, and only where the case is about time: on a busy machine even a good
// transfer may take a while.
constexpr std::chrono::milliseconds short_bound{300};
constexpr std::chrono::milliseconds ample{std::chrono::minutes(2)};

std::string error_of(const quintell::Result<std::optional<UpdateOffer>>& offer) {
  return offer ? (*offer ? "an offer" : "no offer") : offer.error().text();
}

UpdateOffer offer_for(std::string url, UpdaterConfig config) {
  UpdateOffer offer;
  offer.current_version = "1.1.0";
  offer.version = "1.2.0";
  offer.download_url = std::move(url);
  offer.signature = sign(installer, "test", "version:1.2.0");
  offer.config = std::move(config);
  return offer;
}

// Runs install_update with a start that only records; the result's text.
std::string install_error(UpdateOffer offer, const TempDir& temp) {
  InstallContext context;
  context.temp_root = temp.path();
  context.start = [](const InstallerCommand&) -> quintell::Result<void> { return quintell::fail("started"); };
  auto result = run_task(install_update(std::move(offer), std::move(context)));
  return result ? "installed" : result.error().text();
}

// A path of the hostile server, the whole-request bound to use, and the error that ends the request.
struct HostileCase {
  const char* path;
  std::chrono::milliseconds timeout;
  std::string error;
};

std::string deep_manifest(int depth) {
  return R"({"extra":)" + std::string(depth, '[') + std::string(depth, ']') +
         R"(,"version":"1.2.0","url":"https://u.test/a","signature":"s"})";
}

TEST(HostileServer, EveryManifestRequestEndsWithItsError) {
  UpdateServer server;
  server.route("/deep.json", {{"body", deep_manifest(100 * 1024)}});
  server.route("/endless.json", {{"endless", R"({"version":"1.2.0","notes":")"}});
  server.route("/announced.json", {{"endless", "[[[["}, {"length", 64 * MiB}});
  server.route("/drip.json", {{"drip", R"({"version":"1.2.0"})"}});
  server.route("/good.json", {{"body", R"({"version":"1.2.0","url":"https://u.test/a","signature":"s"})"}});
  const HostileCase cases[] = {
      {"/deep.json", ample, "the update response nests deeper than 64 levels"},
      {"/endless.json", ample, "could not read the update response: the response is larger than 1048576 bytes"},
      {"/announced.json", ample, "could not read the update response: the response is larger than 1048576 bytes"},
      {"/drip.json", short_bound, "could not read the update response: the request did not end within 0.3 s"},
  };
  for (const auto& c : cases) {
    auto config = config_for(server.url(c.path));
    config.manifest_timeout = c.timeout;
    auto offer = run_task(find_update(config));
    EXPECT_EQ(error_of(offer), c.error) << c.path;
  }
  // The process, and the component, run on.
  auto offer = run_task(find_update(config_for(server.url("/good.json"))));
  EXPECT_EQ(error_of(offer), "an offer");
}

TEST(HostileServer, EveryDownloadEndsWithItsErrorAndLeavesNothing) {
  UpdateServer server;
  server.route("/endless.exe", {{"endless", "MZ endless"}});
  server.route("/announced.exe", {{"endless", "MZ"}, {"length", 4096 * MiB}});
  server.route("/drip.exe", {{"drip", "MZ drip"}});
  server.put_file("setup.exe", installer);
  auto config = config_for("");
  config.max_download_bytes = 4 * MiB;
  const HostileCase cases[] = {
      {"/endless.exe", ample, "could not download the update: the response is larger than 4194304 bytes"},
      {"/announced.exe", ample, "could not download the update: the response is larger than 4194304 bytes"},
      {"/drip.exe", short_bound, "could not download the update: the request did not end within 0.3 s"},
  };
  for (const auto& c : cases) {
    config.download_timeout = c.timeout;
    TempDir temp;
    EXPECT_EQ(install_error(offer_for(server.url(c.path), config), temp), c.error) << c.path;
    EXPECT_TRUE(temp.files().empty()) << c.path;
  }
  // The process, and the component, run on.
  config.download_timeout = ample;
  TempDir temp;
  EXPECT_EQ(install_error(offer_for(server.url("/setup.exe"), config), temp), "started");
}

TEST(HostileServer, AnHttpsRequestNeverFollowsARedirectToPlainHttp) {
  TempDir dir;
  auto cert = make_certificate(dir.path(), "DNS:localhost,IP:127.0.0.1");
  UpdateServer secure(cert);
  UpdateServer plain;
  plain.route("/latest.json", {{"body", R"({"version":"1.2.0","url":"https://u.test/a","signature":"s"})"}});
  plain.put_file("setup.exe", installer);
  secure.put_file("elsewhere.exe", installer);
  secure.route("/latest.json", {{"redirect", plain.url("/latest.json")}});
  secure.route("/setup.exe", {{"redirect", plain.url("/setup.exe")}});
  secure.route("/moved.exe", {{"redirect", secure.url("/elsewhere.exe")}});
  auto config = config_for(secure.url("/latest.json"));
  config.ca_file = cert.cert;

  auto offer = run_task(find_update(config));
  EXPECT_EQ(error_of(offer), "refused to follow a redirect from https to " + plain.url("/latest.json"));
  TempDir temp;
  EXPECT_EQ(install_error(offer_for(secure.url("/setup.exe"), config), temp),
            "could not download the update: refused to follow a redirect from https to " + plain.url("/setup.exe"));
  EXPECT_TRUE(plain.requests().empty());
  // Redirects that keep to https are followed.
  EXPECT_EQ(install_error(offer_for(secure.url("/moved.exe"), config), temp), "started");
}

void print_peak(const char* what, std::int64_t bytes) {
  std::printf("peak memory growth, %s: %.1f MiB\n", what, static_cast<double>(bytes) / MiB);
  ::testing::Test::RecordProperty(what, std::to_string(bytes));
}

// Figures, and a bound far below what an endless body would take: without the caps memory grows
// until allocation fails.
TEST(HostileServer, PeakMemoryOfEndlessBodiesStaysBounded) {
  UpdateServer server;
  server.route("/endless.json", {{"endless", R"({"version":"1.2.0","notes":")"}});
  server.route("/endless.exe", {{"endless", "MZ endless"}});
  {
    PeakMemory peak;
    auto offer = run_task(find_update(config_for(server.url("/endless.json"))));
    ASSERT_FALSE(offer);
    print_peak("endless manifest, 1 MiB cap", peak.growth_bytes());
    EXPECT_LT(peak.growth_bytes(), 32 * MiB);
  }
  for (std::uint64_t cap : {8 * MiB, 128 * MiB}) {
    auto config = config_for("");
    config.max_download_bytes = cap;
    TempDir temp;
    PeakMemory peak;
    auto error = install_error(offer_for(server.url("/endless.exe"), config), temp);
    EXPECT_EQ(error, "could not download the update: the response is larger than " + std::to_string(cap) + " bytes");
    auto what = "endless download, " + std::to_string(cap / MiB) + " MiB cap";
    print_peak(what.c_str(), peak.growth_bytes());
    // Streamed to its file: the figure does not follow the cap.
    EXPECT_LT(peak.growth_bytes(), 32 * MiB);
  }
}

TEST(HostileServer, RequestThreadsEndWhenTheProcessEnds) {
  UpdateServer server;
  server.route("/latest.json", {{"stall", true}});
  quintell::Runtime rt{2};
  std::atomic<bool> ended{false};
  std::string error;
  auto config = config_for(server.url("/latest.json"));
  auto handle = quintell::spawn(rt.executor(), [](UpdaterConfig config, std::string& error,
                                                  std::atomic<bool>& ended) -> quintell::Task<void> {
    auto offer = co_await find_update(std::move(config));
    error = error_of(offer);
    ended = true;
  }(config, error, ended));
  ASSERT_TRUE(quintell::testing::eventually([&] { return !server.requests().empty(); }));
  // Earlier tests may have left abandoned requests that are still on their way out.
  ASSERT_TRUE(quintell::testing::eventually([] { return running_request_threads() == 1; }));

  // What the process's exit runs: every request is abandoned and its thread joined.
  end_request_threads();
  EXPECT_EQ(running_request_threads(), 0u);
  ASSERT_TRUE(handle.wait_finished(std::chrono::seconds(10)));
  EXPECT_TRUE(ended);
  EXPECT_EQ(error, "the request was abandoned");
}

}  // namespace
