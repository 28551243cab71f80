/*
 * Gives GUI tests the desktop's side of a status-notifier tray. Watcher launches a Python watcher
 * script as a child, blocks until it prints "ready", and kills and reaps it on destruction;
 * registrations reads back the file the script records to. Host makes synchronous session-bus
 * calls: item polls the watcher's RegisteredStatusNotifierItems until an icon appears, and
 * property reads and dbusmenu calls go to that icon's bus name and Menu path. layout turns the
 * dbusmenu tree into Json through node_of and properties_of, and render, rows and number_of read
 * that Json as text or find an id by label.
 */
#pragma once
// The desktop's side of the tray for the GUI tests: a StatusNotifierWatcher process, and a tray
// host that finds the icon through it and reads and clicks it over D-Bus.
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "gobject_ptr.h"
#include "gvariant_ptr.h"
#include "quintell/testing/eventually.h"
#include "shell/app.h"

namespace quintell::shell::testing {

using gtk::GVariantPtr;

// Starts the test watcher and waits until it owns its name; ends it when it goes.
struct Watcher {
  // Stays zero when the spawn fails; the destructor only signals a started child.
  GPid pid = 0;
  bool ready = false;
  // Member initializers run before the constructor body, so the path exists when it is passed to
  // the script.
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
    // Blocks until the child writes a line or closes stdout; ready is false on EOF or any first
    // line not starting with "ready".
    ready = fgets(line, sizeof line, stream) && std::string_view(line).starts_with("ready");
    fclose(stream);
  }
  ~Watcher() {
    if (pid) {
      // SIGTERM then waitpid, so the child is reaped before its pid handle is closed.
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      g_spawn_close_pid(pid);
    }
    // Runs even when the spawn failed, since temp_file always made the file.
    std::remove(record.c_str());
  }
  // Every RegisterStatusNotifierItem it received, as "bus-name/path".
  std::vector<std::string> registrations() const {
    std::vector<std::string> out;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // mkstemp fills in the XXXXXX and creates the file; only its name is kept, for the script to
  // reopen.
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
    // Synchronous, with a 10 s timeout; on failure value is null and error holds the message, so
    // callers test value first.
    GVariant* reply = g_dbus_connection_call_sync(bus.get(), name.c_str(), path.c_str(), interface, method, args,
                                                  reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    Reply out{GVariantPtr(reply), error ? error->message : ""};
    g_clear_error(&error);
    return out;
  }
  GVariantPtr get(const std::string& name, const std::string& path, const char* interface, const char* property) {
    // Properties.Get answers (v); the inner value is unboxed below, and a failed call gives null.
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
    // The strings point into value, so only the array is freed, while value is still alive.
    const gchar** strv = g_variant_get_strv(value.get(), &n);
    for (gsize i = 0; i < n; ++i) out.emplace_back(strv[i]);
    g_free(strv);
    return out;
  }
  // The one registered icon's bus name and path; empty when none registered in time.
  std::pair<std::string, std::string> item() {
    std::vector<std::string> found;
    // Polls for up to 20 s; assigning inside the lambda keeps the last list seen.
    quintell::testing::eventually([&] { return !(found = items()).empty(); }, std::chrono::seconds(20));
    if (found.empty()) return {};
    // Entries are "bus-name/path": ":1.5/StatusNotifierItem" splits into ":1.5" and
    // "/StatusNotifierItem", the path keeping its slash.
    auto slash = found[0].find('/');
    return {found[0].substr(0, slash), found[0].substr(slash)};
  }
  GVariantPtr item_property(const char* property) {
    auto [name, path] = item();
    return get(name, path, "org.kde.StatusNotifierItem", property);
  }
  std::string menu_path() {
    auto value = item_property("Menu");
    // Menu is an object-path string; empty when the property read fails.
    return value ? g_variant_get_string(value.get(), nullptr) : "";
  }
  Reply menu_call(const char* method, GVariant* args, const char* reply_type = nullptr) {
    // Looks up the item and its menu path again on each call, several bus round trips.
    auto name = item().first;
    return call(name, menu_path(), "com.canonical.dbusmenu", method, args, reply_type);
  }
  // The menu's root node: {"id", the properties, "children"}, and its revision.
  std::pair<Json, std::uint32_t> layout() {
    // Parent 0 and depth -1 ask for the whole tree; the empty strv asks for every property.
    auto reply = menu_call("GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    if (!reply.value) return {nullptr, 0};
    std::uint32_t revision;
    GVariant* root;
    // "@" keeps the root node as a GVariant reference, owned by `owned` until node_of has
    // converted it.
    g_variant_get(reply.value.get(), "(u@(ia{sv}av))", &revision, &root);
    GVariantPtr owned(root);
    return {node_of(root), revision};
  }
  std::string click(int number, const char* event = "clicked") {
    // Arguments are item id, event name, int32 0 data and timestamp 0; the result is the D-Bus
    // error message, empty on success.
    return menu_call("Event", g_variant_new("(isvu)", number, event, g_variant_new_int32(0), 0u)).error;
  }

  // Converts by GVariant type; an aas shortcut becomes a list of key lists such as
  // [["Control","q"]], and any other type becomes a string naming that type so tests can see it.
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
          // strv is NULL-terminated, which ends the loop.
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
    // Properties merge into the object beside "id"; "children" is always present, empty for a
    // leaf.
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
inline std::string render(const Json& node) {
  // A node without "type" counts as a standard item.
  if (node.value("type", "standard") == "separator") return "--";
  std::string out = node.value("label", "");
  if (!node.value("enabled", true)) out += " off";
  // Only toggle-state 1 shows as checked; a missing state shows " [ ]".
  if (node.value("toggle-type", "") == "checkmark") out += node.value("toggle-state", -1) == 1 ? " [x]" : " [ ]";
  if (node.contains("shortcut")) {
    std::string keys;
    // Only the first key combination is shown: [["Control","q"]] becomes " <Control+q>".
    for (const auto& key : node["shortcut"][0]) keys += (keys.empty() ? "" : "+") + key.get<std::string>();
    out += " <" + keys + ">";
  }
  // Children are rendered inline only when the node declares itself a submenu.
  if (node.value("children-display", "") == "submenu") {
    std::string children;
    for (const auto& child : node["children"]) children += (children.empty() ? "" : ", ") + render(child);
    out += " {" + children + "}";
  }
  return out;
}

inline std::vector<std::string> rows(const Json& root) {
  std::vector<std::string> out;
  // A null root, as layout returns when the call fails, gives no rows.
  if (root.is_null()) return out;
  for (const auto& child : root["children"]) out.push_back(render(child));
  return out;
}

// The number of the item labelled `label`, searched through submenus; -1 when none.
inline int number_of(const Json& node, const std::string& label) {
  // Checks the node itself first, then searches depth-first, so the first match in tree order
  // wins.
  if (node.value("label", "") == label) return node["id"];
  if (node.contains("children"))
    for (const auto& child : node["children"])
      if (int found = number_of(child, label); found >= 0) return found;
  return -1;
}

}  // namespace quintell::shell::testing
