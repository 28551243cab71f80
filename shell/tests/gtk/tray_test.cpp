// The tray icon as a tray host sees it on the session bus: the StatusNotifierItem, its
// com.canonical.dbusmenu menu, the registration with the watcher and the host check. Every
// look goes the way a host goes: from the watcher's list of items.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <tuple>
#include <mutex>

#include "gui_app.h"
#include "quintell/testing/eventually.h"
#include "tray_host.h"

namespace quintell::shell::testing {
namespace {

using quintell::testing::eventually;
using namespace std::chrono_literals;

// ---- Menus

using Kind = MenuEntry::Kind;
// Builds a plain item: the kind stays at its default, which the expected rows read as an ordinary
// entry, and a disabled one shows " off" after its text.
MenuEntry item(std::string id, std::string text, bool enabled = true) {
  return {.id = std::move(id), .text = std::move(text), .enabled = enabled};
}
// A check entry. Its enabled and checked flags are independent, so a disabled, unchecked entry
// reads back as "Bob off [ ]" and a disabled, checked one as "None (original face) off [x]".
MenuEntry check(std::string id, std::string text, bool checked, bool enabled = true) {
  return {.kind = Kind::check, .id = std::move(id), .text = std::move(text), .enabled = enabled, .checked = checked};
}
// A submenu row reads back as its text, " off" if disabled, then its children in braces, separated
// by commas.
MenuEntry submenu(std::string id, std::string text, bool enabled, std::vector<MenuEntry> children) {
  return {.kind = Kind::submenu, .id = std::move(id), .text = std::move(text), .enabled = enabled, .children = std::move(children)};
}
MenuEntry separator() { return {.kind = Kind::separator}; }
// The accelerator "CmdOrCtrl+Q" comes back from the host as the suffix "<Control+q>" in the
// expected rows.
MenuEntry quit_item() { return {.id = "quit", .text = "Quit Pelmora", .accelerator = "CmdOrCtrl+Q"}; }

// Each append is checked where the menu is built, so an entry the menu refuses fails the test at
// once. A refused entry is left out, so the menu would otherwise come back one row short.
Menu menu_of(std::vector<MenuEntry> entries) {
  Menu menu;
  for (auto& entry : entries) EXPECT_TRUE(menu.append(std::move(entry)));
  return menu;
}

// The tray id "main" becomes the end of the item's Id property, and the icon is the app's default
// window icon, which the icon test compares pixel by pixel. With no on_item given, clicks reach no
// callback.
TraySettings tray_settings(const App& app, Menu menu, std::function<void(const App&, const std::string&)> on_item = {}) {
  return {.id = "main", .tooltip = "Pelmora", .menu = std::move(menu), .icon = app.context().default_window_icon,
          .on_menu_event = std::move(on_item)};
}

// Reads back as four rows: the disabled notice with " off", the separator as "--", then Open and
// Quit.
Menu signed_out() {
  return menu_of({item("info", "Open Pelmora to sign in and start", false), separator(), item("open", "Open Pelmora"), quit_item()});
}

// One tray gets every case in turn through set_menu, and a host reads each one back through the
// watcher, so a host sees exactly the menu last set. In the third case two check entries share the
// id "persona:a", and both must still be shown. An underscore in an entry's text comes back
// doubled: "Anna_B" reads as "Anna__B".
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
  // These are filled inside the page callback and compared after run_page returns, so a mismatch
  // is reported with the case name.
  std::vector<std::vector<std::string>> seen;
  std::vector<std::uint32_t> revisions;
  run_page(Builder(), 0, {}, [&](const App& app, gtk::GtkBackend&) {
    Watcher watcher;
    ASSERT_TRUE(watcher.ready);
    // The tray is created with the first case's menu, and the loop sets that same menu again. That
    // set_menu must still produce a new revision, as the check after the run requires.
    auto tray = app.create_tray(tray_settings(app, cases[0].menu));
    ASSERT_TRUE(tray) << tray.error().text();
    Host host;
    for (const auto& c : cases) {
      ASSERT_TRUE(tray->set_menu(c.menu));
      // layout() returns the root node and the menu's revision number. Each case's revision must
      // be strictly greater than the one before it.
      auto [root, revision] = host.layout();
      seen.push_back(rows(root));
      revisions.push_back(revision);
    }
    // A host that asks for properties by item reads the same as from the layout.
    auto [root, revision] = host.layout();
    // The host's numeric id for the entry labelled "Anna" in the last case's layout, not for "Anna
    // again", which has the same string id.
    int anna = number_of(root, "Anna");
    // Asks for one item's properties with an empty list of property names. The 4 is the byte size
    // of one int32 element in the fixed array.
    auto reply = host.menu_call("GetGroupProperties", g_variant_new("(@ai@as)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, &anna, 1, 4),
                                                                    g_variant_new_strv(nullptr, 0)),
                                "(a(ia{sv}))");
    // The reply is checked before it is unpacked, so a failed call stops here with its error text.
    ASSERT_TRUE(reply.value) << reply.error;
    // The array of (id, properties) pairs. It is a new reference and is released at the end of the
    // block.
    GVariant* list = g_variant_get_child_value(reply.value.get(), 0);
    ASSERT_EQ(g_variant_n_children(list), 1u);
    gint32 number;
    GVariant* properties;
    g_variant_get_child(list, 0, "(i@a{sv})", &number, &properties);
    EXPECT_EQ(number, anna);
    // Turning the properties into JSON makes the comparison ignore the order of the dictionary
    // keys. Only the label and the checkmark toggle with state 1 are expected; the enabled state
    // is not among them.
    auto read = nlohmann::json::parse(Host::properties_of(properties).dump());  // in any order
    EXPECT_EQ(read, (nlohmann::json{{"label", "Anna"}, {"toggle-type", "checkmark"}, {"toggle-state", 1}}));
    g_variant_unref(properties);
    g_variant_unref(list);
  });
  ASSERT_EQ(seen.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(seen[i], cases[i].rows) << cases[i].name;
  // The revision must rise strictly with each set_menu, even when the menu is the same as before.
  for (std::size_t i = 1; i < revisions.size(); ++i) EXPECT_GT(revisions[i], revisions[i - 1]) << "each menu is a new revision";
}

// Every click is accepted at the bus level with an empty error, but only clicks on enabled leaf
// entries reach on_item. A click alone never changes what the host reads.
TEST(Tray, OnlyClicksOnEnabledItemsReachTheApplicationAndNoClickChangesTheMenu) {
  // The mutex guards chosen and on_main, which on_item writes from the GTK side while the test
  // thread reads them.
  std::mutex mutex;
  std::vector<std::string> chosen;
  bool on_main = true;
  Json before, after, next;
  std::string unknown_error, group_errors;
  run_page(Builder(), 0, {}, [&](const App& app, gtk::GtkBackend& backend) {
    Watcher watcher;
    ASSERT_TRUE(watcher.ready);
    // Records each id reaching the application. on_main stays true only if every call ran on the
    // GTK main thread.
    auto on_item = [&](const App&, const std::string& id) {
      std::lock_guard lock(mutex);
      on_main = on_main && backend.on_main_thread();
      chosen.push_back(id);
    };
    // Two disabled items, an enabled submenu whose child Bob is disabled, a separator and an
    // enabled Open: a mix of entries a click must and must not reach.
    auto busy = menu_of({item("info", "Session: working…", false), item("start", "Start Session", false),
                         submenu("personas", "Persona", true,
                                 {check("persona:", "None (original face)", true), check("persona:a", "Anna", false),
                                  check("persona:b", "Bob", false, false)}),
                         separator(), item("open", "Open Pelmora")});
    auto tray = app.create_tray(tray_settings(app, busy, on_item));
    ASSERT_TRUE(tray) << tray.error().text();
    Host host;
    // Every click below uses item numbers from this first layout.
    before = host.layout().first;
    // Expects an empty error string, meaning the host's Event call was accepted. Acceptance does
    // not mean the click reached the application.
    auto click = [&](const char* label, const char* event = "clicked") {
      EXPECT_EQ(host.click(number_of(before, label), event), "") << label;
    };
    // Of these clicks only the clicked Anna and Open reach on_item. Disabled items, the submenu
    // itself and a hovered event are dropped.
    click("Session: working…");
    click("Start Session");
    click("Bob");
    click("Persona");
    click("Anna", "hovered");
    EXPECT_EQ(host.click(before["children"][2]["id"]), "");  // the separator
    click("Anna");
    click("Open Pelmora");
    // Several events at once: the unknown one is named back, the others go on.
    std::array<std::tuple<int, const char*>, 3> events = {{{number_of(before, "Bob"), "clicked"},
                                                         {number_of(before, "Anna"), "clicked"},
                                                         {9999, "clicked"}}};
    // Each group event is (id, event name, data, timestamp), with data 0 and timestamp 0 here.
    GVariantBuilder group;
    g_variant_builder_init(&group, G_VARIANT_TYPE("a(isvu)"));
    for (auto [number, event] : events) g_variant_builder_add(&group, "(isvu)", number, event, g_variant_new_int32(0), 0u);
    // EventGroup answers with the ids it could not find. Bob is disabled but known, so the
    // expected reply is just "([9999],)", while Anna's click is still delivered.
    auto reply = host.menu_call("EventGroup", g_variant_new("(@a(isvu))", g_variant_builder_end(&group)), "(ai)");
    ASSERT_TRUE(reply.value) << reply.error;
    // The printed reply is copied into group_errors and the GLib string is freed right away.
    gchar* text = g_variant_print(reply.value.get(), FALSE);
    group_errors = text;
    g_free(text);
    // A single Event on an unknown id fails with an error text, unlike the group call, which lists
    // the id in its reply.
    unknown_error = host.click(9999);
    // Clicks reach the application asynchronously, so the test waits for all three choices: Anna,
    // Open, and Anna again from the group.
    eventually([&] {
      std::lock_guard lock(mutex);
      return chosen.size() >= 3;
    });
    // Read after the clicks. It must equal the layout from before them, which shows that clicking
    // Anna did not tick her check.
    after = host.layout().first;
    // The page answers with a new report: only now does the check move.
    ASSERT_TRUE(tray->set_menu(menu_of({submenu("personas", "Persona", true,
                                                {check("persona:", "None (original face)", false), check("persona:a", "Anna", true)})})));
    next = host.layout().first;
  });
  // The order is the two single clicks, then the group's Anna. Bob never appears because he is
  // disabled.
  EXPECT_EQ(chosen, (std::vector<std::string>{"persona:a", "open", "persona:a"}));
  EXPECT_TRUE(on_main);
  EXPECT_EQ(group_errors, "([9999],)");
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
  // The signal callback and the test thread both touch revisions, so the struct carries its own
  // mutex and is passed to the C callback by pointer.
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
    // The first menu's layout, kept so that its numbers can be reused after the menu changes.
    first = host.layout().first;
    // The bus name and object path of the item as the watcher lists it, with the path of its menu.
    // The signal subscription is narrowed to these.
    auto [name, path] = host.item();
    auto menu = host.menu_path();
    // Subscribes before set_menu, so the LayoutUpdated for the new menu cannot be sent before
    // anyone listens.
    guint subscription = g_dbus_connection_signal_subscribe(
        host.bus.get(), name.c_str(), "com.canonical.dbusmenu", "LayoutUpdated", menu.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer data) {
          auto& announced = *static_cast<Announced*>(data);
          std::uint32_t revision;
          // LayoutUpdated carries (revision, parent). The parent is skipped by passing nullptr.
          g_variant_get(parameters, "(ui)", &revision, nullptr);
          std::lock_guard lock(announced.mutex);
          announced.revisions.push_back(revision);
        },
        &announced, nullptr);
    // "Leave Queue" is replaced by "Start Session", while the separator and "Open Pelmora" keep
    // their ids.
    ASSERT_TRUE(tray->set_menu(menu_of({item("start", "Start Session"), separator(), item("open", "Open Pelmora")})));
    // The revision a host reads now must also be one that LayoutUpdated announced.
    std::tie(second, revision) = host.layout();
    announced_in_time = eventually([&] {
      std::lock_guard lock(announced.mutex);
      return std::ranges::find(announced.revisions, revision) != announced.revisions.end();
    });
    // Unsubscribes while announced is still in scope, because the callback holds a raw pointer to
    // it.
    g_dbus_connection_signal_unsubscribe(host.bus.get(), subscription);
    // The number of an entry that is gone from the current menu. The click must fail and must not
    // reach on_item.
    stale_error = host.click(number_of(first, "Leave Queue"));
    EXPECT_EQ(host.click(number_of(second, "Open Pelmora")), "");
    eventually([&] {
      std::lock_guard lock(mutex);
      return !chosen.empty();
    });
  });
  // An entry with the same id keeps its number across menus, and a new id gets a new number.
  EXPECT_EQ(number_of(second, "Open Pelmora"), number_of(first, "Open Pelmora"));
  EXPECT_NE(number_of(second, "Start Session"), number_of(first, "Leave Queue"));
  EXPECT_NE(stale_error, "") << "a click on an item of an earlier menu";
  // Only the click on "Open Pelmora" in the current menu reached the application.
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
    // Each property is printed in GVariant text form. A missing property is recorded as "none".
    for (const char* name : {"Id", "Title", "Status", "Category", "ToolTip", "ItemIsMenu", "IconName"}) {
      auto value = host.item_property(name);
      // g_strdup makes both branches give a string that g_free can release.
      gchar* text = value ? g_variant_print(value.get(), FALSE) : g_strdup("none");
      seen[name] = text;
      g_free(text);
    }
    // Exactly one pixmap is expected, as (width, height, bytes).
    if (auto pixmaps = host.item_property("IconPixmap"); pixmaps && g_variant_n_children(pixmaps.get()) == 1) {
      gint32 width, height;
      GVariant* bytes;
      g_variant_get_child(pixmaps.get(), 0, "(ii@ay)", &width, &height, &bytes);
      gsize size = 0;
      // Element size 1, so size is a byte count. It must equal the source RGBA buffer's size, 4
      // bytes per pixel.
      auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
      seen["IconPixmap"] = fmt::format("{}x{}, {} bytes", width, height, size);
      // The first opaque pixel, ARGB in network byte order.
      for (gsize i = 0; i + 3 < size; i += 4)
        if (data[i] == 255) {
          // Both buffers hold 4 bytes per pixel in the same pixel order, so offset i is the same
          // pixel in the source. The source bytes are reordered from RGBA to ARGB: source bytes 10
          // 20 30 ff give "ff102030".
          seen["pixel"] = fmt::format("{:02x}{:02x}{:02x}{:02x}", data[i], data[i + 1], data[i + 2], data[i + 3]);
          auto* rgba = icon.rgba.data() + i;
          seen["expected pixel"] = fmt::format("{:02x}{:02x}{:02x}{:02x}", rgba[3], rgba[0], rgba[1], rgba[2]);
          break;
        }
      g_variant_unref(bytes);
    }
    menu_path = host.menu_path();
    // Asks for the whole tree (parent 0, depth -1) with no property filter. Only the call's error
    // text is kept.
    layout_error = host.menu_call("GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0))).error;
  });
  EXPECT_EQ(seen["Id"], "'io.quintell.desktop.main'");
  EXPECT_EQ(seen["Title"], "'Pelmora'");
  EXPECT_EQ(seen["Status"], "'Active'");
  EXPECT_EQ(seen["Category"], "'ApplicationStatus'");
  // The ToolTip tuple is (icon name, pixmaps, title, body). The tooltip text is the title, and the
  // other fields are empty.
  EXPECT_EQ(seen["ToolTip"], "('', [], 'Pelmora', '')");
  EXPECT_EQ(seen["ItemIsMenu"], "true") << "the menu opens on a left click";
  // The icon is sent as pixels, so no icon name is given.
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
  // on_main returns after this job has run, so every job queued before it has run too.
  backend.on_main([] { return true; });
  (void)host.items();
}

TEST(Tray, RegistersOnceWithEachWatcherHoweverOftenTheMenuChanges) {
  std::vector<std::string> first, second;
  bool started = false;
  std::string item_path;
  run_page(Builder(), 0, {}, [&](const App& app, gtk::GtkBackend& backend) {
    // The tray exists before any watcher does, so it must register once a watcher appears.
    auto tray = app.create_tray(tray_settings(app, signed_out()));
    ASSERT_TRUE(tray) << tray.error().text();
    Host host;
    {
      Watcher watcher;  // a panel that starts after the program
      started = watcher.ready;
      // Waits up to 20 s for the late watcher to receive the registration.
      eventually([&] { return !watcher.registrations().empty(); }, 20s);
      // Twelve menu changes must not register the item again.
      for (int i = 0; i < 12; ++i) ASSERT_TRUE(tray->set_menu(signed_out()));
      // After settle, any registration the menu changes sent has reached the watcher before the
      // count is taken.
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
  // Both watchers are told the same thing, and it ends with the item's object path as a host sees
  // it.
  EXPECT_EQ(first[0], second[0]);
  EXPECT_TRUE(first[0].ends_with(item_path)) << first[0];
}

// Occupies GIO's worker threads (the pool that asynchronous GIO calls run their blocking parts
// on) until it goes: with them taken, an asynchronous look-up of the session bus cannot finish.
// `probe_ran` tells whether any job queued behind them has run.
struct BusyWorkers {
  // The Gate is shared through a shared_ptr, so each task's copy keeps it alive even if a worker
  // wakes after BusyWorkers is gone.
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    std::atomic<bool> probe_ran = false;
  };
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();

  explicit BusyWorkers(int count) {
    // Runs count blocking tasks plus one probe (i == count), queued behind them.
    for (int i = 0; i <= count; ++i) {
      GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
      // Each task owns a heap copy of the shared_ptr, deleted by the destroy notifier when the
      // task is finalised.
      g_task_set_task_data(task, new std::shared_ptr<Gate>(gate), [](gpointer p) { delete static_cast<std::shared_ptr<Gate>*>(p); });
      if (i < count)
        g_task_run_in_thread(task, [](GTask*, gpointer, gpointer data, GCancellable*) {
          auto& gate = **static_cast<std::shared_ptr<Gate>*>(data);
          std::unique_lock lock(gate.mutex);
          // Waits until the gate opens, or 120 s at most, so a worker is not held for ever.
          gate.cv.wait_for(lock, 120s, [&] { return gate.open; });
        });
      else
        g_task_run_in_thread(task, [](GTask*, gpointer, gpointer data, GCancellable*) {
          (*static_cast<std::shared_ptr<Gate>*>(data))->probe_ran = true;
        });
      // g_task_run_in_thread keeps its own reference while the task runs, so this one can be
      // dropped.
      g_object_unref(task);
    }
  }
  // Opens the gate under the lock, then wakes every blocker, so no worker misses the change
  // between testing the predicate and waiting.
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
    // 100 blockers. probe_ran still being false afterwards shows the pool stayed full while the
    // tray registered.
    BusyWorkers busy(100);
    ASSERT_TRUE(app.create_tray(tray_settings(app, signed_out())));
    // The registration must arrive even though GIO's worker threads are all taken.
    registered = eventually([&] { return watcher.registrations().size() == 1; }, 20s);
    workers_were_busy = !busy.gate->probe_ran;
  });
  ASSERT_TRUE(started) << "the test watcher did not start";
  EXPECT_TRUE(registered) << "the watcher was already there when the tray was made, and never got the icon";
  EXPECT_TRUE(workers_were_busy) << "the test could not keep GIO's worker threads busy";
}

TEST(Tray, AHostIsPresentOnlyWhileAWatcherReportsOne) {
  // Each flag starts at the opposite of its expected value, so a step that never runs fails the
  // test.
  bool before = true, without_host = true, with_host = false, after = true, started = false;
  run_page(Builder(), 0, {}, [&](const App& app, gtk::GtkBackend&) {
    before = app.tray_host_present();
    {
      // A watcher created with false, which must not count as a host being present.
      Watcher watcher(false);
      started = watcher.ready;
      without_host = app.tray_host_present();
    }
    {
      Watcher watcher;
      started = started && watcher.ready;
      with_host = app.tray_host_present();
    }
    // After the last watcher is gone, presence must turn false within eventually's wait, which
    // makes after false.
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
