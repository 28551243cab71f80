// The tray icon as a tray host sees it on the session bus: the StatusNotifierItem, its
// com.canonical.dbusmenu menu, the registration with the watcher and the host check. Every
// look goes the way a host goes: from the watcher's list of items.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "gui_app.h"
#include "gvariant_ptr.h"
#include "quintell/testing/eventually.h"

namespace quintell::shell::testing {
namespace {

using gtk::GVariantPtr;
using quintell::testing::eventually;
using namespace std::chrono_literals;

// ---- The desktop's side: a watcher process, and a host reading through it

// Starts the test watcher and waits until it owns its name; ends it when it goes.
struct Watcher {
  GPid pid = 0;
  bool ready = false;
  std::string record = temp_file();
  explicit Watcher(bool host = true) {
    std::vector<const char*> argv = {"/usr/bin/python3", QUINTELL_TEST_DIR "/sn_watcher.py"};
    if (!host) argv.push_back("--no-host");
    argv.push_back(record.c_str());
    argv.push_back(nullptr);
    int out = -1;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv.data()), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                  nullptr, &pid, nullptr, &out, nullptr, nullptr))
      return;
    FILE* stream = fdopen(out, "r");
    char line[16] = {};
    ready = fgets(line, sizeof line, stream) && std::string_view(line).starts_with("ready");
    fclose(stream);
  }
  ~Watcher() {
    if (pid) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      g_spawn_close_pid(pid);
    }
    std::remove(record.c_str());
  }
  // Every RegisterStatusNotifierItem it received, as "bus-name/path".
  std::vector<std::string> registrations() const {
    std::vector<std::string> out;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  static std::string temp_file() {
    char path[] = "/tmp/sn-watcher-XXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    return path;
  }
};

struct Reply {
  GVariantPtr value;
  std::string error;  // the D-Bus error's message when the call failed
};

// A tray host: finds the icon through the watcher, reads it and clicks its menu.
struct Host {
  gtk::GObjectPtr<GDBusConnection> bus{g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)};

  Reply call(const std::string& name, const std::string& path, const char* interface, const char* method, GVariant* args,
             const char* reply_type = nullptr) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus.get(), name.c_str(), path.c_str(), interface, method, args,
                                                  reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    Reply out{GVariantPtr(reply), error ? error->message : ""};
    g_clear_error(&error);
    return out;
  }
  GVariantPtr get(const std::string& name, const std::string& path, const char* interface, const char* property) {
    auto reply = call(name, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, property), "(v)");
    if (!reply.value) return nullptr;
    GVariant* boxed = g_variant_get_child_value(reply.value.get(), 0);
    GVariantPtr value(g_variant_get_variant(boxed));
    g_variant_unref(boxed);
    return value;
  }
  std::vector<std::string> items() {
    auto value = get("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                     "RegisteredStatusNotifierItems");
    std::vector<std::string> out;
    if (!value) return out;
    gsize n = 0;
    const gchar** strv = g_variant_get_strv(value.get(), &n);
    for (gsize i = 0; i < n; ++i) out.emplace_back(strv[i]);
    g_free(strv);
    return out;
  }
  // The one registered icon's bus name and path; empty when none registered in time.
  std::pair<std::string, std::string> item() {
    std::vector<std::string> found;
    eventually([&] { return !(found = items()).empty(); }, 20s);
    if (found.empty()) return {};
    auto slash = found[0].find('/');
    return {found[0].substr(0, slash), found[0].substr(slash)};
  }
  GVariantPtr item_property(const char* property) {
    auto [name, path] = item();
    return get(name, path, "org.kde.StatusNotifierItem", property);
  }
  std::string menu_path() {
    auto value = item_property("Menu");
    return value ? g_variant_get_string(value.get(), nullptr) : "";
  }
  Reply menu_call(const char* method, GVariant* args, const char* reply_type = nullptr) {
    auto name = item().first;
    return call(name, menu_path(), "com.canonical.dbusmenu", method, args, reply_type);
  }
  // The menu's root node: {"id", the properties, "children"}, and its revision.
  std::pair<Json, std::uint32_t> layout() {
    auto reply = menu_call("GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    if (!reply.value) return {nullptr, 0};
    std::uint32_t revision;
    GVariant* root;
    g_variant_get(reply.value.get(), "(u@(ia{sv}av))", &revision, &root);
    GVariantPtr owned(root);
    return {node_of(root), revision};
  }
  std::string click(int number, const char* event = "clicked") {
    return menu_call("Event", g_variant_new("(isvu)", number, event, g_variant_new_int32(0), 0u)).error;
  }

  static Json properties_of(GVariant* properties) {
    Json out = Json::object();
    GVariantIter iter;
    const char* key;
    GVariant* value;
    g_variant_iter_init(&iter, properties);
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) out[key] = g_variant_get_string(value, nullptr);
      else if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) out[key] = bool(g_variant_get_boolean(value));
      else if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) out[key] = g_variant_get_int32(value);
      else if (g_variant_is_of_type(value, G_VARIANT_TYPE("aas"))) {
        Json keys = Json::array();
        for (gsize i = 0; i < g_variant_n_children(value); ++i) {
          GVariant* combination = g_variant_get_child_value(value, i);
          const gchar** strv = g_variant_get_strv(combination, nullptr);
          keys.push_back(Json::array());
          for (auto s = strv; *s; ++s) keys.back().push_back(*s);
          g_free(strv);
          g_variant_unref(combination);
        }
        out[key] = keys;
      } else {
        out[key] = "unexpected type " + std::string(g_variant_get_type_string(value));
      }
      g_variant_unref(value);
    }
    return out;
  }
  // A layout node: {"id", the properties, "children"}.
  static Json node_of(GVariant* node) {
    gint32 id;
    GVariant* properties;
    GVariant* children;
    g_variant_get(node, "(i@a{sv}@av)", &id, &properties, &children);
    Json out = {{"id", id}};
    out.update(properties_of(properties));
    out["children"] = Json::array();
    GVariantIter iter;
    g_variant_iter_init(&iter, children);
    GVariant* child;
    while (g_variant_iter_next(&iter, "v", &child)) {
      out["children"].push_back(node_of(child));
      g_variant_unref(child);
    }
    g_variant_unref(properties);
    g_variant_unref(children);
    return out;
  }
};

// A menu node as a person reads it: "Label", " off" when disabled, " [x]"/" [ ]" for a check
// item, " <Control+q>" for a shortcut, " {...}" for a submenu; "--" for a separator.
std::string render(const Json& node) {
  if (node.value("type", "standard") == "separator") return "--";
  std::string out = node.value("label", "");
  if (!node.value("enabled", true)) out += " off";
  if (node.value("toggle-type", "") == "checkmark") out += node.value("toggle-state", -1) == 1 ? " [x]" : " [ ]";
  if (node.contains("shortcut")) {
    std::string keys;
    for (const auto& key : node["shortcut"][0]) keys += (keys.empty() ? "" : "+") + key.get<std::string>();
    out += " <" + keys + ">";
  }
  if (node.value("children-display", "") == "submenu") {
    std::string children;
    for (const auto& child : node["children"]) children += (children.empty() ? "" : ", ") + render(child);
    out += " {" + children + "}";
  }
  return out;
}

std::vector<std::string> rows(const Json& root) {
  std::vector<std::string> out;
  if (root.is_null()) return out;
  for (const auto& child : root["children"]) out.push_back(render(child));
  return out;
}

// The number of the item labelled `label`, searched through submenus; -1 when none.
int number_of(const Json& node, const std::string& label) {
  if (node.value("label", "") == label) return node["id"];
  if (node.contains("children"))
    for (const auto& child : node["children"])
      if (int found = number_of(child, label); found >= 0) return found;
  return -1;
}

// ---- Menus

using Kind = MenuEntry::Kind;
MenuEntry item(std::string id, std::string text, bool enabled = true) {
  return {.id = std::move(id), .text = std::move(text), .enabled = enabled};
}
MenuEntry check(std::string id, std::string text, bool checked, bool enabled = true) {
  return {.kind = Kind::check, .id = std::move(id), .text = std::move(text), .enabled = enabled, .checked = checked};
}
MenuEntry submenu(std::string id, std::string text, bool enabled, std::vector<MenuEntry> children) {
  return {.kind = Kind::submenu, .id = std::move(id), .text = std::move(text), .enabled = enabled, .children = std::move(children)};
}
MenuEntry separator() { return {.kind = Kind::separator}; }
MenuEntry quit_item() { return {.id = "quit", .text = "Quit Pelmora", .accelerator = "CmdOrCtrl+Q"}; }

Menu menu_of(std::vector<MenuEntry> entries) {
  Menu menu;
  for (auto& entry : entries) EXPECT_TRUE(menu.append(std::move(entry)));
  return menu;
}

TraySettings tray_settings(const App& app, Menu menu, std::function<void(const App&, const std::string&)> on_item = {}) {
  return {.id = "main", .tooltip = "Pelmora", .menu = std::move(menu), .icon = app.context().default_window_icon,
          .on_menu_event = std::move(on_item)};
}

Menu signed_out() {
  return menu_of({item("info", "Open Pelmora to sign in and start", false), separator(), item("open", "Open Pelmora"), quit_item()});
}

TEST(Tray, AHostReadsEachMenuAsItWasSet) {
  struct Case {
    const char* name;
    Menu menu;
    std::vector<std::string> rows;
  };
  std::vector<Case> cases = {
      {"signed out", signed_out(),
       {"Open Pelmora to sign in and start off", "--", "Open Pelmora", "Quit Pelmora <Control+q>"}},
      {"busy in the queue",
       menu_of({item("info", "Session: working…", false), item("info-cam", "Pelmora Camera: placeholder", false), separator(),
                item("stop", "Leave Queue", false),
                submenu("personas", "Persona", false,
                        {check("persona:", "None (original face)", true, false), check("persona:a", "Anna_B", false, false)}),
                separator(), item("open", "Open Pelmora"), quit_item()}),
       {"Session: working… off", "Pelmora Camera: placeholder off", "--", "Leave Queue off",
        "Persona off {None (original face) off [x], Anna__B off [ ]}", "--", "Open Pelmora", "Quit Pelmora <Control+q>"}},
      {"backstage, two personas of one id",
       menu_of({item("go_live", "Go Live"), item("stop", "Stop Session"),
                submenu("personas", "Persona", true,
                        {check("persona:", "None (original face)", false), check("persona:a", "Anna", true),
                         check("persona:a", "Anna again", true)})}),
       {"Go Live", "Stop Session", "Persona {None (original face) [ ], Anna [x], Anna again [x]}"}},
  };
  std::vector<std::vector<std::string>> seen;
  std::vector<std::uint32_t> revisions;
  run_page(Builder(), 0, {}, [&](const App& app, gtk::GtkBackend&) {
    Watcher watcher;
    ASSERT_TRUE(watcher.ready);
    auto tray = app.create_tray(tray_settings(app, cases[0].menu));
    ASSERT_TRUE(tray) << tray.error().text();
    Host host;
    for (const auto& c : cases) {
      ASSERT_TRUE(tray->set_menu(c.menu));
      auto [root, revision] = host.layout();
      seen.push_back(rows(root));
      revisions.push_back(revision);
    }
    // A host that asks for properties by item reads the same as from the layout.
    auto [root, revision] = host.layout();
    int anna = number_of(root, "Anna");
    auto reply = host.menu_call("GetGroupProperties", g_variant_new("(@ai@as)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, &anna, 1, 4),
                                                                    g_variant_new_strv(nullptr, 0)),
                                "(a(ia{sv}))");
    ASSERT_TRUE(reply.value) << reply.error;
    GVariant* list = g_variant_get_child_value(reply.value.get(), 0);
    ASSERT_EQ(g_variant_n_children(list), 1u);
    gint32 number;
    GVariant* properties;
    g_variant_get_child(list, 0, "(i@a{sv})", &number, &properties);
    EXPECT_EQ(number, anna);
    auto read = nlohmann::json::parse(Host::properties_of(properties).dump());  // in any order
    EXPECT_EQ(read, (nlohmann::json{{"label", "Anna"}, {"toggle-type", "checkmark"}, {"toggle-state", 1}}));
    g_variant_unref(properties);
    g_variant_unref(list);
  });
  ASSERT_EQ(seen.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(seen[i], cases[i].rows) << cases[i].name;
  for (std::size_t i = 1; i < revisions.size(); ++i) EXPECT_GT(revisions[i], revisions[i - 1]) << "each menu is a new revision";
}

TEST(Tray, OnlyClicksOnEnabledItemsReachTheApplicationAndNoClickChangesTheMenu) {
  std::mutex mutex;
  std::vector<std::string> chosen;
  bool on_main = true;
  Json before, after, next;
  std::string unknown_error;
  run_page(Builder(), 0, {}, [&](const App& app, gtk::GtkBackend& backend) {
    Watcher watcher;
    ASSERT_TRUE(watcher.ready);
    auto on_item = [&](const App&, const std::string& id) {
      std::lock_guard lock(mutex);
      on_main = on_main && backend.on_main_thread();
      chosen.push_back(id);
    };
    auto busy = menu_of({item("info", "Session: working…", false), item("start", "Start Session", false),
                         submenu("personas", "Persona", true,
                                 {check("persona:", "None (original face)", true), check("persona:a", "Anna", false),
                                  check("persona:b", "Bob", false, false)}),
                         separator(), item("open", "Open Pelmora")});
    auto tray = app.create_tray(tray_settings(app, busy, on_item));
    ASSERT_TRUE(tray) << tray.error().text();
    Host host;
    before = host.layout().first;
    auto click = [&](const char* label, const char* event = "clicked") {
      EXPECT_EQ(host.click(number_of(before, label), event), "") << label;
    };
    click("Session: working…");
    click("Start Session");
    click("Bob");
    click("Persona");
    click("Anna", "hovered");
    EXPECT_EQ(host.click(before["children"][2]["id"]), "");  // the separator
    click("Anna");
    click("Open Pelmora");
    unknown_error = host.click(9999);
    eventually([&] {
      std::lock_guard lock(mutex);
      return chosen.size() >= 2;
    });
    after = host.layout().first;
    // The page answers with a new report: only now does the check move.
    ASSERT_TRUE(tray->set_menu(menu_of({submenu("personas", "Persona", true,
                                                {check("persona:", "None (original face)", false), check("persona:a", "Anna", true)})})));
    next = host.layout().first;
  });
  EXPECT_EQ(chosen, (std::vector<std::string>{"persona:a", "open"}));
  EXPECT_TRUE(on_main);
  EXPECT_NE(unknown_error, "");
  EXPECT_EQ(rows(after), rows(before));
  EXPECT_EQ(rows(before)[2], "Persona {None (original face) [x], Anna [ ], Bob off [ ]}");
  EXPECT_EQ(rows(next), (std::vector<std::string>{"Persona {None (original face) [ ], Anna [x]}"}));
}

TEST(Tray, ItemsKeepTheirNumbersAcrossMenusAndAStaleClickReachesNothing) {
  std::vector<std::string> chosen;
  std::mutex mutex;
  Json first, second;
  std::uint32_t revision = 0;
  std::string stale_error;
  struct Announced {
    std::mutex mutex;
    std::vector<std::uint32_t> revisions;
  } announced;
  bool announced_in_time = false;
  run_page(Builder(), 0, {}, [&](const App& app, gtk::GtkBackend&) {
    Watcher watcher;
    ASSERT_TRUE(watcher.ready);
    auto tray = app.create_tray(tray_settings(app, menu_of({item("stop", "Leave Queue"), separator(), item("open", "Open Pelmora")}),
                                              [&](const App&, const std::string& id) {
                                                std::lock_guard lock(mutex);
                                                chosen.push_back(id);
                                              }));
    ASSERT_TRUE(tray) << tray.error().text();
    Host host;
    first = host.layout().first;
    auto [name, path] = host.item();
    auto menu = host.menu_path();
    guint subscription = g_dbus_connection_signal_subscribe(
        host.bus.get(), name.c_str(), "com.canonical.dbusmenu", "LayoutUpdated", menu.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer data) {
          auto& announced = *static_cast<Announced*>(data);
          std::uint32_t revision;
          g_variant_get(parameters, "(ui)", &revision, nullptr);
          std::lock_guard lock(announced.mutex);
          announced.revisions.push_back(revision);
        },
        &announced, nullptr);
    ASSERT_TRUE(tray->set_menu(menu_of({item("start", "Start Session"), separator(), item("open", "Open Pelmora")})));
    std::tie(second, revision) = host.layout();
    announced_in_time = eventually([&] {
      std::lock_guard lock(announced.mutex);
      return std::ranges::find(announced.revisions, revision) != announced.revisions.end();
    });
    g_dbus_connection_signal_unsubscribe(host.bus.get(), subscription);
    stale_error = host.click(number_of(first, "Leave Queue"));
    EXPECT_EQ(host.click(number_of(second, "Open Pelmora")), "");
    eventually([&] {
      std::lock_guard lock(mutex);
      return !chosen.empty();
    });
  });
  EXPECT_EQ(number_of(second, "Open Pelmora"), number_of(first, "Open Pelmora"));
  EXPECT_NE(number_of(second, "Start Session"), number_of(first, "Leave Queue"));
  EXPECT_NE(stale_error, "") << "a click on an item of an earlier menu";
  EXPECT_EQ(chosen, std::vector<std::string>{"open"});
  EXPECT_TRUE(announced_in_time) << "hosts hear of a new menu (LayoutUpdated) with its revision";
}

TEST(Tray, TheIconTellsTheHostItsNameTooltipPictureAndMenu) {
  std::map<std::string, std::string> seen;
  std::string menu_path, layout_error = "not read";
  config::RgbaImage icon;
  run_page(Builder(), 0, {}, [&](const App& app, gtk::GtkBackend&) {
    Watcher watcher;
    ASSERT_TRUE(watcher.ready);
    ASSERT_TRUE(app.context().default_window_icon);
    icon = *app.context().default_window_icon;
    ASSERT_TRUE(app.create_tray(tray_settings(app, signed_out())));
    Host host;
    for (const char* name : {"Id", "Title", "Status", "Category", "ToolTip", "ItemIsMenu", "IconName"}) {
      auto value = host.item_property(name);
      gchar* text = value ? g_variant_print(value.get(), FALSE) : g_strdup("none");
      seen[name] = text;
      g_free(text);
    }
    if (auto pixmaps = host.item_property("IconPixmap"); pixmaps && g_variant_n_children(pixmaps.get()) == 1) {
      gint32 width, height;
      GVariant* bytes;
      g_variant_get_child(pixmaps.get(), 0, "(ii@ay)", &width, &height, &bytes);
      gsize size = 0;
      auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
      seen["IconPixmap"] = fmt::format("{}x{}, {} bytes", width, height, size);
      // The first opaque pixel, ARGB in network byte order.
      for (gsize i = 0; i + 3 < size; i += 4)
        if (data[i] == 255) {
          seen["pixel"] = fmt::format("{:02x}{:02x}{:02x}{:02x}", data[i], data[i + 1], data[i + 2], data[i + 3]);
          auto* rgba = icon.rgba.data() + i;
          seen["expected pixel"] = fmt::format("{:02x}{:02x}{:02x}{:02x}", rgba[3], rgba[0], rgba[1], rgba[2]);
          break;
        }
      g_variant_unref(bytes);
    }
    menu_path = host.menu_path();
    layout_error = host.menu_call("GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0))).error;
  });
  EXPECT_EQ(seen["Id"], "'io.quintell.desktop.main'");
  EXPECT_EQ(seen["Title"], "'Pelmora'");
  EXPECT_EQ(seen["Status"], "'Active'");
  EXPECT_EQ(seen["Category"], "'ApplicationStatus'");
  EXPECT_EQ(seen["ToolTip"], "('', [], 'Pelmora', '')");
  EXPECT_EQ(seen["ItemIsMenu"], "true") << "the menu opens on a left click";
  EXPECT_EQ(seen["IconName"], "''");
  EXPECT_EQ(seen["IconPixmap"], fmt::format("{}x{}, {} bytes", icon.width, icon.height, icon.rgba.size()));
  EXPECT_FALSE(seen["pixel"].empty());
  EXPECT_EQ(seen["pixel"], seen["expected pixel"]);
  EXPECT_FALSE(menu_path.empty());
  EXPECT_EQ(layout_error, "");
}

// Every job queued for the main loop before this has run, and every message this process sent
// before it has reached `watcher` (which reads them in order).
void settle(gtk::GtkBackend& backend, Host& host) {
  backend.on_main([] { return true; });
  (void)host.items();
}

TEST(Tray, RegistersOnceWithEachWatcherHoweverOftenTheMenuChanges) {
  std::vector<std::string> first, second;
  bool started = false;
  std::string item_path;
  run_page(Builder(), 0, {}, [&](const App& app, gtk::GtkBackend& backend) {
    auto tray = app.create_tray(tray_settings(app, signed_out()));
    ASSERT_TRUE(tray) << tray.error().text();
    Host host;
    {
      Watcher watcher;  // a panel that starts after the program
      started = watcher.ready;
      eventually([&] { return !watcher.registrations().empty(); }, 20s);
      for (int i = 0; i < 12; ++i) ASSERT_TRUE(tray->set_menu(signed_out()));
      settle(backend, host);
      first = watcher.registrations();
    }
    Watcher restarted;
    started = started && restarted.ready;
    eventually([&] { return !restarted.registrations().empty(); }, 20s);
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(tray->set_menu(signed_out()));
    settle(backend, host);
    second = restarted.registrations();
    item_path = host.item().second;
  });
  ASSERT_TRUE(started) << "the test watcher did not start";
  ASSERT_EQ(first.size(), 1u) << fmt::format("{}", fmt::join(first, "\n"));
  ASSERT_EQ(second.size(), 1u) << fmt::format("{}", fmt::join(second, "\n"));
  EXPECT_EQ(first[0], second[0]);
  EXPECT_TRUE(first[0].ends_with(item_path)) << first[0];
}

// Occupies GIO's worker threads (the pool that asynchronous GIO calls run their blocking parts
// on) until it goes: with them taken, an asynchronous look-up of the session bus cannot finish.
// `probe_ran` tells whether any job queued behind them has run.
struct BusyWorkers {
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    std::atomic<bool> probe_ran = false;
  };
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();

  explicit BusyWorkers(int count) {
    for (int i = 0; i <= count; ++i) {
      GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
      g_task_set_task_data(task, new std::shared_ptr<Gate>(gate), [](gpointer p) { delete static_cast<std::shared_ptr<Gate>*>(p); });
      if (i < count)
        g_task_run_in_thread(task, [](GTask*, gpointer, gpointer data, GCancellable*) {
          auto& gate = **static_cast<std::shared_ptr<Gate>*>(data);
          std::unique_lock lock(gate.mutex);
          gate.cv.wait_for(lock, 120s, [&] { return gate.open; });
        });
      else
        g_task_run_in_thread(task, [](GTask*, gpointer, gpointer data, GCancellable*) {
          (*static_cast<std::shared_ptr<Gate>*>(data))->probe_ran = true;
        });
      g_object_unref(task);
    }
  }
  ~BusyWorkers() {
    {
      std::lock_guard lock(gate->mutex);
      gate->open = true;
    }
    gate->cv.notify_all();
  }
};

TEST(Tray, AWatcherAlreadyOnTheBusGetsTheIconWhileGiosWorkerThreadsAreBusy) {
  bool started = false, registered = false, workers_were_busy = false;
  run_page(Builder(), 0, {}, [&](const App& app, gtk::GtkBackend&) {
    Watcher watcher;
    started = watcher.ready;
    BusyWorkers busy(100);
    ASSERT_TRUE(app.create_tray(tray_settings(app, signed_out())));
    registered = eventually([&] { return watcher.registrations().size() == 1; }, 20s);
    workers_were_busy = !busy.gate->probe_ran;
  });
  ASSERT_TRUE(started) << "the test watcher did not start";
  EXPECT_TRUE(registered) << "the watcher was already there when the tray was made, and never got the icon";
  EXPECT_TRUE(workers_were_busy) << "the test could not keep GIO's worker threads busy";
}

TEST(Tray, AHostIsPresentOnlyWhileAWatcherReportsOne) {
  bool before = true, without_host = true, with_host = false, after = true, started = false;
  run_page(Builder(), 0, {}, [&](const App& app, gtk::GtkBackend&) {
    before = app.tray_host_present();
    {
      Watcher watcher(false);
      started = watcher.ready;
      without_host = app.tray_host_present();
    }
    {
      Watcher watcher;
      started = started && watcher.ready;
      with_host = app.tray_host_present();
    }
    after = !eventually([&] { return !app.tray_host_present(); });
  });
  ASSERT_TRUE(started) << "the test watcher did not start";
  EXPECT_FALSE(before);
  EXPECT_FALSE(without_host) << "a watcher without a host";
  EXPECT_TRUE(with_host);
  EXPECT_FALSE(after);
}

}  // namespace
}  // namespace quintell::shell::testing
