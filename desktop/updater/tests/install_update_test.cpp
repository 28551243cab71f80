/*
 * Tests install_update with a start hook that records and then fails. The hook snapshots the
 * temporary root, so the tests can check what was written and started without the process ending.
 * The cases cover executables, an installer inside a zip, https versus plain http, downloads that
 * must be refused, a platform that refuses early, a temporary folder that cannot be made, and the
 * whole way from a manifest offer to the installer start.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "quintell/log.h"
#include "test_tools.h"
#include "update_server.h"
#include "updater/updater.h"

using namespace quintell::updater;
using namespace updater_test;

namespace {

// The same bytes are served and signed in every case, so only the route or the signature decides
// the outcome.
const std::string installer = std::string("MZ\x90\x00\x03", 5) + "pretend installer";

// Runs install_update with a recording start in place of the platform's, which would end the
// process on success.
struct InstallRun {
  TempDir temp;
  std::vector<std::string> events;
  std::optional<InstallerCommand> command;
  // The files below the temporary root when the installer was started, with their contents.
  std::map<std::filesystem::path, std::string> files_at_start;
  // Who may use the installer's folder then.
  std::filesystem::perms folder_permissions{};

  quintell::Result<void> install(UpdateOffer offer) {
    InstallContext context;
    context.app_args = {"--minimized"};
    context.temp_root = temp.path();
    // Records clean-up as an event so the test can check that before_exit runs ahead of the start.
    context.before_exit = [this] { events.push_back("clean-up"); };
    context.start = [this](const InstallerCommand& c) -> quintell::Result<void> {
      events.push_back("start");
      command = c;
      // Taken inside the start because a failed start removes what was written, and afterwards the
      // root is expected to be empty.
      for (const auto& f : temp.files()) files_at_start[f] = read_file(temp.path() / f);
      // Keeps the permissions of the last entry, which is the installer's folder when only one
      // folder is there.
      for (const auto& folder : std::filesystem::directory_iterator(temp.path()))
        folder_permissions = folder.status().permissions();
      // A failure here makes install_update return the error, as a real start would only on
      // failure.
      return quintell::fail("start refused by the test");
    };
    return run_task(install_update(std::move(offer), std::move(context)));
  }
};

class InstallUpdate : public ::testing::Test {
 protected:
  // The offer's public key is the "test" key, so a signature made by sign(..., "test", ...) for
  // "version:<version>" verifies against it.
  UpdateOffer offer(std::string_view path, std::string signature, std::string version = "1.2.0") {
    UpdateOffer o;
    o.current_version = "1.1.0";
    o.version = std::move(version);
    o.download_url = server.url(path);
    o.signature = std::move(signature);
    o.config.current_version = "1.1.0";
    o.config.pubkey = pubkey_setting("test");
    return o;
  }

  UpdateServer server;
  InstallRun run;
};

TEST_F(InstallUpdate, WritesTheVerifiedInstallerAndStartsIt) {
  server.put_file("setup.exe", installer);
  quintell::log::Capture capture;
  // The signed comment carries extra tab-separated fields; only its version has to agree with the
  // offer's 1.2.0.
  auto result = run.install(offer("/setup.exe", sign(installer, "test", "timestamp:1\tfile:setup.exe\tversion:1.2.0")));

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "start refused by the test");
  // The clean-up comes first and the start second: before_exit must run before the installer is
  // handed control.
  EXPECT_EQ(run.events, (std::vector<std::string>{"clean-up", "start"}));
  ASSERT_TRUE(run.command);
  ASSERT_EQ(run.files_at_start.size(), 1u);
  auto [file, content] = *run.files_at_start.begin();
  EXPECT_EQ(run.command->file, (run.temp.path() / file).string());
  EXPECT_EQ(file.filename(), "installer.exe");
  EXPECT_EQ(content, installer);
  // The default mode gives /P /UPDATE /R, and the context's app_args follow /ARGS.
  EXPECT_EQ(run.command->parameters, "/P /UPDATE /R /ARGS --minimized");
#if !defined(_WIN32)
  // Nobody else can put another file in its place (on Windows the folder's access list sees to
  // it: private_folder_windows_test).
  EXPECT_EQ(run.folder_permissions, std::filesystem::perms::owner_all);
#endif
  // A start that failed leaves nothing behind.
  EXPECT_TRUE(run.temp.files().empty());

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Each request the server saw is read as a map of its fields, here the download's headers.
  EXPECT_EQ(requests[0]["accept"], "application/octet-stream");
  EXPECT_EQ(requests[0]["user_agent"], "quintell-updater/1.1.0");
  auto messages = capture.messages(log_target);
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "Executing updater " + run.command->file + " with parameters: /P /UPDATE /R /ARGS --minimized"),
            messages.end());
}

TEST_F(InstallUpdate, TakesTheInstallerOutOfAZip) {
  auto package = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "package";
  // The archive also holds notes.txt; only the .msi is taken out and written, under the name
  // installer.msi.
  auto archive = zip_archive({{"notes.txt", "n"}, {"pelmora.msi", package}});
  server.put_file("update.zip", archive);
  auto result = run.install(offer("/update.zip", sign(archive, "test", "version:1.2.0")));
  ASSERT_TRUE(run.command) << result.error().text();
  ASSERT_EQ(run.files_at_start.size(), 1u);
  auto [file, content] = *run.files_at_start.begin();
  EXPECT_EQ(file.filename(), "installer.msi");
  EXPECT_EQ(content, package);
#if defined(_WIN32)
  // The system's own msiexec, never one found on the search path.
  ASSERT_TRUE(std::getenv("SystemRoot"));
  // The path is built from SystemRoot rather than left to a search, so a msiexec.exe elsewhere on
  // the path is never picked.
  EXPECT_EQ(run.command->file, std::string(std::getenv("SystemRoot")) + "\\System32\\msiexec.exe");
#else
  EXPECT_EQ(run.command->file, "msiexec.exe");
#endif
  EXPECT_EQ(run.command->parameters, "/i \"" + (run.temp.path() / file).string() +
                                         "\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--minimized\"");
}

TEST_F(InstallUpdate, WarnsOnceAboutAPlainHttpDownloadAndGoesOn) {
  server.put_file("setup.exe", installer);
  quintell::log::Capture capture;
  // The server here serves plain http, so the download URL draws the warning checked below.
  auto o = offer("/setup.exe", sign(installer, "test", "version:1.2.0"));
  run.install(o);
  std::vector<std::string> warnings;
  for (const auto& r : capture.records(log_target))
    if (r.level == quintell::log::Level::warn) warnings.push_back(r.message);
  // There is exactly one warning, and the download still goes on to the start.
  EXPECT_EQ(warnings, std::vector<std::string>{"the update download URL " + o.download_url +
                                               " does not use the `https` protocol"});
  EXPECT_TRUE(run.command);
}

TEST(InstallUpdateHttps, DownloadsOverHttpsWithoutAWarning) {
  TempDir dir;
  auto cert = make_certificate(dir.path(), "DNS:localhost,IP:127.0.0.1");
  UpdateServer server(cert);
  server.put_file("setup.exe", installer);
  UpdateOffer o;
  o.version = "1.2.0";
  o.download_url = server.url("/setup.exe");
  o.signature = sign(installer, "test", "version:1.2.0");
  o.config.pubkey = pubkey_setting("test");
  // The test certificate's CA is trusted through ca_file, so the https download verifies without a
  // warning.
  o.config.ca_file = cert.cert;
  quintell::log::Capture capture;
  InstallRun run;
  run.install(o);
  EXPECT_TRUE(run.command);
  for (const auto& r : capture.records(log_target)) EXPECT_NE(r.level, quintell::log::Level::warn) << r.message;
}

TEST_F(InstallUpdate, NothingIsWrittenOrStartedUnlessTheDownloadIsSound) {
  auto archive_without_installer = zip_archive({{"readme.txt", "r"}, {"setup.bat", "x"}});
  auto flipped = installer;
  // Flipping one bit of the last byte keeps the length but breaks the signature.
  flipped.back() ^= 1;
  server.put_file("setup.exe", installer);
  server.put_file("flipped.exe", flipped);
  server.put_file("bare.zip", archive_without_installer);
  // This route serves setup.exe cut down to 8 bytes.
  server.route("/truncated.exe", {{"file", "setup.exe"}, {"truncate", 8}});
  server.route("/missing.exe", {{"status", 404}});

  const auto good = sign(installer, "test", "version:1.2.0");
  struct Case {
    const char* name;
    UpdateOffer offer;
    // An empty error means the case accepts any error text.
    std::string error;  // empty: any text
  } cases[] = {
      {"signed by another key", offer("/setup.exe", sign(installer, "other", "version:1.2.0")), ""},
      {"signed for another version", offer("/setup.exe", sign(installer, "test", "version:1.3.0")),
       "The update was signed for version 1.3.0 but the update endpoint announced version 1.2.0. The endpoint "
       "response may have been tampered with to force installing a different release."},
      {"corrupt download", offer("/flipped.exe", good), "the update signature does not match the downloaded file"},
      {"truncated download", offer("/truncated.exe", good), ""},
      {"download refused", offer("/missing.exe", good), "Download request failed with status: 404"},
      {"signature not base64", offer("/setup.exe", "not base64"), "the update signature is not valid base64"},
      {"zip without an installer", offer("/bare.zip", sign(archive_without_installer, "test", "version:1.2.0")),
       "the update archive holds no .exe or .msi installer"},
  };
  for (auto& c : cases) {
    InstallRun run;
    auto result = run.install(c.offer);
    ASSERT_FALSE(result) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(result.error().text(), c.error) << c.name;
    }
    // No events means neither before_exit nor start ran: a bad download never reaches the clean-up
    // or the installer.
    EXPECT_TRUE(run.events.empty()) << c.name;
    // Nothing remains under the root, not even the partly written download.
    EXPECT_TRUE(run.temp.files().empty()) << c.name;
  }
}

// The Windows build starts the installer: installer_start_windows_test.
#if !defined(_WIN32)
TEST_F(InstallUpdate, ThisBuildRefusesBeforeDownloading) {
  server.put_file("setup.exe", installer);
  TempDir temp;
  InstallContext context;
  context.temp_root = temp.path();
  bool cleaned_up = false;
  context.before_exit = [&] { cleaned_up = true; };
  // No start hook is set: this build must refuse before any request is made.
  auto result = run_task(install_update(offer("/setup.exe", sign(installer, "test", "version:1.2.0")), context));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "this build does not install updates: the installer runs only on Windows");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(temp.files().empty());
  // The refusal comes before before_exit, so the application's clean-up is never triggered.
  EXPECT_FALSE(cleaned_up);
}
#endif

// The temporary folder's variable, pointed at a folder that is not there: set before the
// runtime's threads start and restored after they end.
struct TmpdirOverride {
#if defined(_WIN32)
  static constexpr const char* name = "TMP";
  static constexpr const char* missing = "Z:\\nonexistent\\updater-test";
  // An empty value passed to _putenv_s removes the variable, which is how the destructor undoes an
  // unset original.
  static void set(const char* value) { _putenv_s(name, value ? value : ""); }
#else
  static constexpr const char* name = "TMPDIR";
  static constexpr const char* missing = "/nonexistent/updater-test";
  // A null value unsets the variable, so a variable that was absent before is absent again
  // afterwards.
  static void set(const char* value) { value ? setenv(name, value, 1) : unsetenv(name); }
#endif
  std::optional<std::string> saved;
  TmpdirOverride() {
    // Saved only when set, so the destructor can tell an absent variable from an empty one.
    if (const char* v = std::getenv(name)) saved = v;
    set(missing);
  }
  ~TmpdirOverride() { set(saved ? saved->c_str() : nullptr); }
};

TEST_F(InstallUpdate, ATemporaryFolderThatCannotBeMadeIsAnError) {
  server.put_file("setup.exe", installer);
  auto o = offer("/setup.exe", sign(installer, "test", "version:1.2.0"));
  quintell::Result<void> result;
  {
    // The override's scope covers run_task and ends before the assertions, so the variable is
    // restored once the install's work has ended.
    TmpdirOverride tmpdir;
    InstallContext context;
    // Should the folder somehow be made, this start only fails with "started" rather than
    // launching anything.
    context.start = [](const InstallerCommand&) -> quintell::Result<void> { return quintell::fail("started"); };
    result = run_task(install_update(o, std::move(context)));
  }
  ASSERT_FALSE(result);
  // Only the prefix is fixed, because the rest is the system's text for the failure.
  EXPECT_TRUE(result.error().text().starts_with("could not make a temporary folder for the update: "))
      << result.error().text();
}

TEST_F(InstallUpdate, FindsAndInstallsFromAManifest) {
  server.put_file("setup.exe", installer);
  nlohmann::json manifest = {
      {"version", "1.2.0"},
      {"platforms",
       {{"windows-x86_64", {{"url", server.url("/setup.exe")}, {"signature", sign(installer, "test", "version:1.2.0")}}}}}};
  server.route("/latest.json", {{"body", manifest.dump()}});
  UpdaterConfig config;
  config.endpoints = {server.url("/latest.json")};
  config.pubkey = pubkey_setting("test");
  config.current_version = "1.1.0";
  config.platform = Platform{"windows", "x86_64", "nsis"};
  // Quiet mode is what turns the /P of the default into the /S checked below.
  config.install_mode = InstallMode::quiet;
  auto offer = run_task(find_update(config));
  ASSERT_TRUE(offer && *offer);
  // The offer produced by find_update goes straight into install_update, with the download URL and
  // signature taken from the manifest's windows-x86_64 entry.
  run.install(**offer);
  ASSERT_TRUE(run.command);
  ASSERT_EQ(run.files_at_start.size(), 1u);
  EXPECT_EQ(run.files_at_start.begin()->second, installer);
  EXPECT_EQ(run.command->parameters, "/S /UPDATE /R /ARGS --minimized");
}

}  // namespace
