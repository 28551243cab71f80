/*
 * Runs find_update against a local UpdateServer whose routes return chosen statuses, bodies,
 * redirects, stalls or certificates. Each test checks the offer or error along with the requests
 * the server recorded, and sometimes the error log as well. Together they pin down how endpoints
 * are tried in turn: which failures move on to the next endpoint, which end the check, and which
 * error survives when every endpoint fails. They also cover placeholder filling, TLS trust, the
 * stall timeout and aborting a running check.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <iostream>
#include <thread>

#include "quintell/log.h"
#include "test_tools.h"
#include "update_server.h"
#include "updater/updater.h"

using namespace quintell::updater;
using namespace updater_test;
using nlohmann::json;

namespace {

// The "v" prefix on the version and the lone "windows-x86_64" key exercise prefix stripping and
// the fallback from the nsis-specific key.
const json manifest = {{"version", "v1.2.0"},
                       {"notes", "Faster start"},
                       {"platforms", {{"windows-x86_64", {{"url", "https://u.test/setup.exe"}, {"signature", "c2ln"}}}}}};

// Current version 1.1.0 on windows/x86_64/nsis, so the manifest's 1.2.0 is newer and the first key
// tried is "windows-x86_64-nsis".
UpdaterConfig config_for(std::vector<std::string> endpoints) {
  UpdaterConfig config;
  config.endpoints = std::move(endpoints);
  config.current_version = "1.1.0";
  config.platform = Platform{"windows", "x86_64", "nsis"};
  return config;
}

// Runs the coroutine to completion on the calling thread through run_task.
quintell::Result<std::optional<UpdateOffer>> check(UpdaterConfig config) { return run_task(find_update(std::move(config))); }

// A loopback port that nothing listens on.
int closed_port() {
  // Binding port 0 lets the system choose a free port. The acceptor closes when this returns, so
  // connecting to that port is refused.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor socket(io, {boost::asio::ip::address_v4::loopback(), 0});
  return socket.local_endpoint().port();
}

std::vector<std::string> paths(const UpdateServer& server) {
  std::vector<std::string> out;
  for (const auto& r : server.requests()) out.push_back(r["path"]);
  return out;
}

TEST(FindUpdate, OffersANewerReleaseFromTheManifest) {
  UpdateServer server;
  server.route("/latest.json", {{"body", manifest.dump()}});
  auto offer = check(config_for({server.url("/latest.json")}));
  ASSERT_TRUE(offer) << offer.error().text();
  ASSERT_TRUE(*offer);
  EXPECT_EQ((*offer)->version, "1.2.0");
  EXPECT_EQ((*offer)->current_version, "1.1.0");
  // Shows the fallback: "windows-x86_64-nsis" is missing, so the offer names the shorter key.
  EXPECT_EQ((*offer)->platform_key, "windows-x86_64");
  EXPECT_EQ((*offer)->download_url, "https://u.test/setup.exe");
  EXPECT_EQ((*offer)->notes, "Faster start");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["accept"], "application/json");
  // The user agent carries the configured current version.
  EXPECT_EQ(requests[0]["user_agent"], "quintell-updater/1.1.0");
}

// No route is set, so only the recorded request path matters. It shows both placeholder spellings
// and all four names replaced.
TEST(FindUpdate, FillsThePlaceholdersOfTheEndpoint) {
  UpdateServer server;
  auto offer = check(config_for({server.url("/{{target}}/%7B%7Barch%7D%7D/{{current_version}}/{{bundle_type}}")}));
  EXPECT_EQ(paths(server), std::vector<std::string>{"/windows/x86_64/1.1.0/nsis"});
}

// A 204 ends the search with no offer, even with a body; the second endpoint is never asked.
TEST(FindUpdate, Status204MeansNoUpdateWhateverTheBody) {
  UpdateServer server;
  server.route("/a", {{"status", 204}, {"body", manifest.dump()}});
  server.route("/b", {{"body", manifest.dump()}});
  auto offer = check(config_for({server.url("/a"), server.url("/b")}));
  ASSERT_TRUE(offer) << offer.error().text();
  EXPECT_FALSE(*offer);
  EXPECT_EQ(paths(server), std::vector<std::string>{"/a"});
}

// A refused connection, a 500 and a response missing its version each log one error and move on,
// and the fourth endpoint's offer is returned.
TEST(FindUpdate, GoesOnPastFailedEndpoints) {
  UpdateServer server;
  server.route("/error", {{"status", 500}, {"body", manifest.dump()}});
  server.route("/misfit", {{"body", R"({"url":"https://u.test/a","signature":"s"})"}});
  server.route("/good", {{"body", manifest.dump()}});
  auto refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/latest.json";

  quintell::log::Capture capture;
  auto offer = check(config_for({refused, server.url("/error"), server.url("/misfit"), server.url("/good")}));
  ASSERT_TRUE(offer) << offer.error().text();
  ASSERT_TRUE(*offer);
  EXPECT_EQ((*offer)->version, "1.2.0");

  auto records = capture.records(log_target);
  std::vector<std::string> errors;
  for (const auto& r : records)
    if (r.level == quintell::log::Level::error) errors.push_back(r.message);
  // The errors are logged in endpoint order, one per failed endpoint.
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_TRUE(errors[0].starts_with("failed to check for updates: ")) << errors[0];
  EXPECT_EQ(errors[1], "update endpoint did not respond with a successful status code");
  EXPECT_EQ(errors[2], "failed to deserialize update response: missing field `version`");
}

// The case table shows what survives when every endpoint fails. A bad status or an empty list
// gives the generic message. A connection error, including one reached through a redirect,
// outlives a later bad status. A later deserialize error replaces an earlier connection error.
TEST(FindUpdate, FailsWithTheLastRememberedError) {
  UpdateServer server;
  server.route("/error", {{"status", 503}});
  server.route("/misfit", {{"body", R"({"version":"1.2.0"})"}});
  auto refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/latest.json";
  server.route("/moved", {{"redirect", refused}});
  struct Case {
    std::vector<std::string> endpoints;
    std::string error;  // empty: the connection error
  } cases[] = {
      {{server.url("/error")}, "Could not fetch a valid release JSON from the remote"},
      {{}, "Could not fetch a valid release JSON from the remote"},
      {{refused, server.url("/error")}, ""},
      {{server.url("/moved")}, ""},
      {{refused, server.url("/misfit")}, "the `url` field was not set on the updater response"},
  };
  for (const auto& c : cases) {
    auto offer = check(config_for(c.endpoints));
    ASSERT_FALSE(offer) << c.endpoints.size();
    if (c.error.empty())
      EXPECT_NE(offer.error().text().find("127.0.0.1"), std::string::npos) << offer.error().text();
    else
      EXPECT_EQ(offer.error().text(), c.error);
  }
}

// Unlike a response with missing fields, a body that is not JSON stops the whole check; /good is
// never requested.
TEST(FindUpdate, ABodyThatIsNotJsonEndsTheCheck) {
  UpdateServer server;
  server.route("/broken", {{"body", "<html>maintenance</html>"}});
  server.route("/good", {{"body", manifest.dump()}});
  auto offer = check(config_for({server.url("/broken"), server.url("/good")}));
  ASSERT_FALSE(offer);
  EXPECT_TRUE(offer.error().text().starts_with("the update response is not JSON: ")) << offer.error().text();
  EXPECT_EQ(paths(server), std::vector<std::string>{"/broken"});
}

// The route's truncate option makes the body unreadable, and that read error also ends the check
// before /good.
TEST(FindUpdate, ABodyCutShortEndsTheCheck) {
  UpdateServer server;
  server.route("/cut", {{"body", manifest.dump()}, {"truncate", 20}});
  server.route("/good", {{"body", manifest.dump()}});
  auto offer = check(config_for({server.url("/cut"), server.url("/good")}));
  ASSERT_FALSE(offer);
  EXPECT_TRUE(offer.error().text().starts_with("could not read the update response: ")) << offer.error().text();
  EXPECT_EQ(paths(server), std::vector<std::string>{"/cut"});
}

// Three TLS cases: an untrusted self-signed server, the same certificate trusted through ca_file,
// and a trusted certificate issued for another host name.
TEST(FindUpdate, RefusesServersItCannotTrust) {
  TempDir dir;
  auto trusted = make_certificate(dir.path(), "DNS:localhost,IP:127.0.0.1");
  std::filesystem::create_directory(dir.path() / "other");
  auto misnamed = make_certificate(dir.path() / "other", "DNS:elsewhere.test");
  struct Case {
    const char* name;
    Certificate server_cert;
    std::optional<std::filesystem::path> ca_file;
    const char* error_part;  // nullptr: the check succeeds
  } cases[] = {
      {"self-signed, not trusted", trusted, std::nullopt, "certificate"},
      {"trusted", trusted, trusted.cert, nullptr},
      {"trusted, for another host", misnamed, misnamed.cert, tls_host},
  };
  for (const auto& c : cases) {
    // Only the case that relies on the system store is skipped under Wine.
    if (!c.ca_file && running_under_wine()) {
      // Wine's Schannel accepts any server certificate when the system's store is to judge it.
      std::cout << "skipped under Wine: " << c.name << "\n";
      continue;
    }
    UpdateServer server(c.server_cert);
    server.route("/latest.json", {{"body", manifest.dump()}});
    auto config = config_for({server.url("/latest.json")});
    config.ca_file = c.ca_file;
    quintell::log::Capture capture;
    auto offer = check(config);
    if (!c.error_part) {
      ASSERT_TRUE(offer && *offer) << c.name << ": " << (offer ? "no offer" : offer.error().text());
      continue;
    }
    ASSERT_FALSE(offer) << c.name;
    EXPECT_NE(offer.error().text().find(c.error_part), std::string::npos) << c.name << ": " << offer.error().text();
    // A TLS failure logs exactly one error, and the server records no request because the
    // handshake never completed.
    EXPECT_EQ(capture.messages(log_target), std::vector<std::string>{"failed to check for updates: " + offer.error().text()});
    EXPECT_TRUE(server.requests().empty()) << c.name;
  }
}

// The server never answers, and a one-second stall_timeout must turn that into an error mentioning
// "too slow".
TEST(FindUpdate, GivesUpOnAServerThatStopsAnswering) {
  UpdateServer server;
  server.route("/latest.json", {{"stall", true}});
  auto config = config_for({server.url("/latest.json")});
  config.stall_timeout = std::chrono::seconds(1);
  auto offer = check(config);
  ASSERT_FALSE(offer);
  EXPECT_NE(offer.error().text().find("too slow"), std::string::npos) << offer.error().text();
}

// Runs the check on a two-thread runtime against a stalling route, so the task is still waiting
// when it is aborted.
TEST(FindUpdate, AnAbortedCheckLetsGoAtOnce) {
  UpdateServer server;
  server.route("/latest.json", {{"stall", true}});
  quintell::Runtime rt{2};
  auto handle = quintell::spawn(rt.executor(), [](UpdaterConfig config) -> quintell::Task<void> {
    co_await find_update(std::move(config));
  }(config_for({server.url("/latest.json")})));

  // Waits up to ten seconds for the request to arrive, so the abort hits a check that is already
  // in flight.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server.requests().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(server.requests().size(), 1u);
  // The stalled server keeps the task running until the abort, which must finish it within five
  // seconds.
  EXPECT_FALSE(handle.finished());
  handle.abort();
  EXPECT_TRUE(handle.wait_finished(std::chrono::seconds(5)));
}

}  // namespace
