// The tray's menu as a tray host reads it over D-Bus, the tray host check, and the
// single-instance guard with and without a session bus.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "gui_app.h"
#include "page_server.h"
#include "quintell/testing/eventually.h"

namespace quintell::shell::testing {
namespace {

using quintell::testing::eventually;

// Where the indicator exports its dbusmenu; Bus::call reaches it on this process's own connection.
constexpr const char* menu_path = "/org/ayatana/NotificationItem/io_quintell_desktop_main/Menu";

// A dbusmenu layout node as JSON: the properties a tray host shows, and the children.
Json node_of(GVariant* node) {
  gint32 id;
  GVariant* properties;
  GVariant* children;
  // "@" keeps properties and children as references, released at the end.
  g_variant_get(node, "(i@a{sv}@av)", &id, &properties, &children);
  Json out = {{"id", id}};
  GVariantIter iter;
  const char* key;
  GVariant* value;
  g_variant_iter_init(&iter, properties);
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    std::string name = key;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) out[name] = g_variant_get_string(value, nullptr);
    else if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) out[name] = bool(g_variant_get_boolean(value));
    else if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) out[name] = g_variant_get_int32(value);
    else if (name == "shortcut") {
      gchar* text = g_variant_print(value, FALSE);
      out[name] = text;
      g_free(text);
    }
    g_variant_unref(value);
  }
  Json kids = Json::array();
  g_variant_iter_init(&iter, children);
  GVariant* child;
  while (g_variant_iter_next(&iter, "v", &child)) {
    kids.push_back(node_of(child));
    g_variant_unref(child);
  }
  // Leaves get no "children" key, so find only recurses into nodes that have some.
  if (!kids.empty()) out["children"] = kids;
  g_variant_unref(properties);
  g_variant_unref(children);
  return out;
}

struct Bus {
  // Null when there is no session bus; the destructor then skips the unref.
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ~Bus() {
    if (connection) g_object_unref(connection);
  }
  // Our own process exports the menu.
  GVariant* call(const char* method, GVariant* args, const GVariantType* reply) {
    // Addressed to this connection's own unique name, so the call goes through the bus daemon and
    // back into this process; 5 s timeout, and any error yields a null reply.
    return g_dbus_connection_call_sync(connection, g_dbus_connection_get_unique_name(connection), menu_path,
                                       "com.canonical.dbusmenu", method, args, reply, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                       nullptr);
  }
  Json layout() {
    GVariant* reply = call("GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                           G_VARIANT_TYPE("(u(ia{sv}av))"));
    if (!reply) return nullptr;
    // Child 1 of (u(ia{sv}av)) is the root node; child 0, the revision, is not used.
    GVariant* root = g_variant_get_child_value(reply, 1);
    Json out = node_of(root);
    g_variant_unref(root);
    g_variant_unref(reply);
    // Returns the top-level items, an empty array when the root has none, and null when the call
    // failed; the test tells these apart with is_array and empty.
    return out.value("children", Json::array());
  }
  void click(int id) {
    // A null reply type accepts any reply; it is only released.
    GVariant* reply = call("Event", g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
    if (reply) g_variant_unref(reply);
  }
};

// Finds an item by its label: ids change with every menu.
Json find(const Json& items, const std::string& label) {
  // Depth-first, so the first item in tree order with that label is returned.
  for (const auto& item : items) {
    if (item.value("label", "") == label) return item;
    if (item.contains("children"))
      if (auto found = find(item["children"], label); !found.is_null()) return found;
  }
  return nullptr;
}

Menu test_menu() {
  Menu menu;
  MenuEntry personas{.kind = MenuEntry::Kind::submenu, .id = "personas", .text = "Persona"};
  // The check items' ids are expected back unchanged in on_menu_event, colons included.
  personas.children = {{.kind = MenuEntry::Kind::check, .id = "persona:", .text = "None (original face)", .checked = false},
                       {.kind = MenuEntry::Kind::check, .id = "persona:a:b", .text = "Ada", .checked = true}};
  // Five top-level entries in this order: disabled info, separator, submenu, Open, and Quit with
  // an accelerator.
  for (auto entry : {MenuEntry{.id = "info", .text = "Session: working…", .enabled = false},
                     MenuEntry{.kind = MenuEntry::Kind::separator}, personas,
                     MenuEntry{.id = "open", .text = "Open Pelmora"},
                     MenuEntry{.id = "quit", .text = "Quit Pelmora", .accelerator = "CmdOrCtrl+Q"}})
    EXPECT_TRUE(menu.append(entry));
  return menu;
}

TEST(Tray, AHostReadsTheMenuOverDbusAndItsChoicesComeBackOnTheMainThread) {
  std::mutex mutex;
  std::vector<std::string> chosen;
  Json first, second;
  // Starts true and is ANDed per event, so a single callback off the main thread leaves it false.
  bool on_main = true;
  run_page(Builder(), 0, {}, [&](const App& app, gtk::GtkBackend& backend) {
    auto tray = app.create_tray({.id = "main", .tooltip = "Pelmora", .menu = test_menu(),
                                 .icon = app.context().default_window_icon,
                                 .on_menu_event = [&](const App&, const std::string& id) {
                                   std::lock_guard lock(mutex);
                                   on_main = on_main && backend.on_main_thread();
                                   chosen.push_back(id);
                                 }});
    ASSERT_TRUE(tray) << tray.error().text();
    Bus bus;
    // The indicator exports its menu once its own bus connection is up.
    eventually([&] { return (first = bus.layout()).is_array() && !first.empty(); });
    // Clicked by label because ids are assigned by the menu; this order fixes the expected order
    // of chosen.
    for (const char* label : {"Open Pelmora", "Ada", "None (original face)"}) {
      auto item = find(first, label);
      if (!item.is_null()) bus.click(item["id"]);
    }
    // Events come back asynchronously on the main thread; waits for all three.
    eventually([&] {
      std::lock_guard lock(mutex);
      return chosen.size() == 3;
    });
    // Replaced from this worker thread: finished when set_menu returns.
    Menu replaced;
    ASSERT_TRUE(replaced.append({.id = "start", .text = "Start Session"}));
    // Called from this worker thread; the layout read right after must already show the new menu.
    ASSERT_TRUE(tray->set_menu(replaced));
    second = bus.layout();
  });
  // Checked after run_page returns, on the data the worker filled in.
  ASSERT_TRUE(first.is_array()) << "no menu on the bus";
  ASSERT_EQ(first.size(), 5u) << first.dump();
  EXPECT_EQ(first[0]["label"], "Session: working…");
  EXPECT_EQ(first[0]["enabled"], false);
  EXPECT_EQ(first[1]["type"], "separator");
  EXPECT_EQ(first[2]["label"], "Persona");
  EXPECT_EQ(first[2]["children-display"], "submenu");
  auto none = find(first, "None (original face)"), ada = find(first, "Ada");
  EXPECT_EQ(none["toggle-type"], "checkmark");
  EXPECT_EQ(none["toggle-state"], 0);
  EXPECT_EQ(ada["toggle-state"], 1);
  // Open must not be disabled: either no "enabled" key, or it is true.
  EXPECT_FALSE(first[3].contains("enabled") && !first[3]["enabled"]);
  EXPECT_EQ(first[4]["label"], "Quit Pelmora");
  // CmdOrCtrl+Q is exported as Control plus lower-case q.
  EXPECT_EQ(first[4]["shortcut"], "[['Control', 'q']]");
  EXPECT_EQ(chosen, (std::vector<std::string>{"open", "persona:a:b", "persona:"}));
  EXPECT_TRUE(on_main);
  ASSERT_TRUE(second.is_array());
  ASSERT_EQ(second.size(), 1u) << second.dump();
  EXPECT_EQ(second[0]["label"], "Start Session");
}

// Starts the test watcher and waits until it owns its name; ends it when it goes.
struct Watcher {
  GPid pid = 0;
  bool ready = false;
  Watcher() {
    const char* argv[] = {"/usr/bin/python3", QUINTELL_TEST_DIR "/sn_watcher.py", nullptr};
    int out = -1;
    // Blocks reading the child's first stdout line; ready only when it begins with "ready".
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                                  &pid, nullptr, &out, nullptr, nullptr))
      return;
    FILE* stream = fdopen(out, "r");
    char line[16] = {};
    ready = fgets(line, sizeof line, stream) && std::string_view(line).starts_with("ready");
    fclose(stream);
  }
  ~Watcher() {
    // pid stays 0 when the spawn failed, leaving nothing to end.
    if (!pid) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    g_spawn_close_pid(pid);
  }
};

TEST(Tray, AHostIsPresentWhileAWatcherOwnsItsName) {
  bool before = true, started = false, during = false, after = true;
  run_page(Builder(), 0, {}, [&](const App& app, gtk::GtkBackend&) {
    // No watcher is running yet, so no host should be seen.
    before = app.tray_host_present();
    {
      Watcher watcher;
      started = watcher.ready;
      during = app.tray_host_present();
    }
    // The name can linger after the watcher exits, so eventually waits for the app to stop seeing
    // a host; after stays true only if it never does.
    after = !eventually([&] { return !app.tray_host_present(); });
  });
  EXPECT_FALSE(before);
  ASSERT_TRUE(started) << "the test watcher did not start";
  EXPECT_TRUE(during);
  EXPECT_FALSE(after);
}

// Runs the second-launch probe with `args` in /tmp; its exit code.
int second_launch(std::vector<std::string> args) {
  // argv points into args' strings, so args must outlive the spawn; the list ends with nullptr.
  std::vector<char*> argv{const_cast<char*>(QUINTELL_INSTANCE_PROBE)};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int status = -1;
  if (!g_spawn_sync("/tmp", argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr, &status, nullptr))
    return -1;
  // A death by signal or a failed spawn both give -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstance, AFailedSetupEndsTheProgramWithItsText) {
  const char* argv[] = {QUINTELL_INSTANCE_PROBE, "--fail-setup", nullptr};
  int status = -1;
  char* err = nullptr;
  // stderr is captured into err and stdout discarded.
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr,
                           &err, &status, nullptr));
  std::string text = err ? err : "";
  g_free(err);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 101) << status;
  EXPECT_NE(text.find("Failed to setup app: error encountered during setup hook: no window\n"), std::string::npos) << text;
}

void expect_second_launch_reaches_the_first() {
  std::mutex mutex;
  std::vector<std::string> args;
  std::string cwd;
  int code = -1;
  Builder builder;
  // The callback can run on another thread than the test body, hence the mutex around both fields.
  builder.single_instance([&](const App&, std::vector<std::string> a, std::string dir) {
    std::lock_guard lock(mutex);
    args = std::move(a);
    cwd = std::move(dir);
  });
  run_page(std::move(builder), 0, {.label = "main", .url = "quintell://localhost/", .title = "first"},
           [&](const App&, gtk::GtkBackend&) {
             // Blocks until the probe exits; with this instance running it should hand its launch
             // over and exit 0.
             code = second_launch({"--help", "a file"});
             eventually([&] {
               std::lock_guard lock(mutex);
               return !args.empty();
             });
           });
  EXPECT_EQ(code, 0);
  // The forwarded args include the probe's own argv[0], and the directory is /tmp because
  // second_launch runs there.
  EXPECT_EQ(args, (std::vector<std::string>{QUINTELL_INSTANCE_PROBE, "--help", "a file"}));
  EXPECT_EQ(cwd, "/tmp");
}

TEST(SingleInstance, ASecondLaunchEndsWithZeroAndHandsItsLaunchToTheRunningOne) {
  expect_second_launch_reaches_the_first();
  // Alone, the probe becomes the instance and ends with its own code.
  EXPECT_EQ(second_launch({}), 3);
}

TEST(SingleInstance, WithoutASessionBusALockAndASocketDoTheSame) {
  // Unsetting the bus address forces the path without a bus; a fresh runtime directory gives the
  // lock and socket a clean place.
  g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  char runtime[] = "/tmp/shell-instance-XXXXXX";
  ASSERT_TRUE(mkdtemp(runtime));
  g_setenv("XDG_RUNTIME_DIR", runtime, TRUE);
  expect_second_launch_reaches_the_first();
  EXPECT_EQ(second_launch({}), 3);
}

// A local client on the guard's socket that sends a byte now and then: the main loop goes on
// meanwhile, and the client is cut off once the bound for the whole message has run out.
TEST(SingleInstance, WithoutASessionBusASlowSenderHoldsNothingUp) {
  g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  char runtime[] = "/tmp/shell-instance-XXXXXX";
  ASSERT_TRUE(mkdtemp(runtime));
  g_setenv("XDG_RUNTIME_DIR", runtime, TRUE);
  // Where the guard's socket is expected under the runtime directory.
  const std::string socket_path = std::string(runtime) + "/io.quintell.desktop.socket";

  std::atomic<bool> launched = false;
  std::atomic<bool> cut_off = false;
  std::chrono::steady_clock::duration slowest{};
  Builder builder;
  // Must stay false: the dribbled bytes never form a whole launch message.
  builder.single_instance([&](const App&, auto, auto) { launched = true; });
  run_page(std::move(builder), 0, {.label = "main", .url = "quintell://localhost/", .title = "first"},
           [&](const App&, gtk::GtkBackend& backend) {
             int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // Copies at most sun_path's size minus one, leaving the zeroed last byte as
             // terminator.
             socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
             ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             // The client's own pace, for at most 15 s: one byte every 300 ms until it is cut off.
             std::thread dribble([&] {
               // 50 sends 300 ms apart cap the client at 15 s; it stops early once a send fails.
               for (int i = 0; i < 50 && !cut_off; ++i) {
                 // MSG_NOSIGNAL turns a closed peer into a failed send instead of SIGPIPE, and
                 // that failure is what sets cut_off.
                 if (send(fd, "x", 1, MSG_NOSIGNAL) != 1) cut_off = true;
                 std::this_thread::sleep_for(std::chrono::milliseconds(300));
               }
             });
             // Five round trips to the main thread while the client dribbles; the slowest is kept.
             for (int i = 0; i < 5; ++i) {
               const auto asked = std::chrono::steady_clock::now();
               EXPECT_TRUE(backend.on_main([] { return true; }).value_or(false));
               slowest = std::max(slowest, std::chrono::steady_clock::now() - asked);
             }
             // Allows up to 12 s for the guard to drop the client.
             EXPECT_TRUE(eventually([&] { return cut_off.load(); }, std::chrono::seconds(12)));
             dribble.join();
             // Closed only after join, so the sending thread never writes to a closed descriptor.
             close(fd);
           });
  // Without the loop held up, a main-thread call takes milliseconds; held by the reader, it
  // waited as long as the client kept sending.
  EXPECT_LT(slowest, std::chrono::seconds(5));
  EXPECT_TRUE(cut_off);
  EXPECT_FALSE(launched);
}

}  // namespace
}  // namespace quintell::shell::testing
