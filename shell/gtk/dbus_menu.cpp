/*
 * Exports a menu tree on a D-Bus connection under the com.canonical.dbusmenu interface. `make`
 * registers an object whose vtable passes method calls to `call` and property reads to `property`.
 * `set` rebuilds `items_` from a Menu, keeps each item's number across menus through the key map
 * `numbers_`, raises the revision and emits LayoutUpdated. `layout` and `properties` turn items
 * into the GVariant shapes the interface declares, and `event` turns a click on a number back into
 * the item's id. Item 0 is the root, holding the top-level entries.
 */
#include "dbus_menu.h"

#include <fmt/format.h>
#include <gdk/gdk.h>

#include <algorithm>

#include "gvariant_ptr.h"

namespace quintell::shell::gtk {
namespace {

// Introspection data for the exported object; the method and property names the vtable receives
// are those declared here.
constexpr const char* interface_xml = R"xml(
<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg name="revision" type="u"/>
      <arg name="parent" type="i"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg name="id" type="i"/>
      <arg name="timestamp" type="u"/>
    </signal>
  </interface>
</node>)xml";

// Must match the interface name in the XML above, or emitted signals would belong to an interface
// the object does not export.
constexpr const char* interface_name = "com.canonical.dbusmenu";

// In a dbusmenu label an underscore marks the access key; the text is shown as it stands.
std::string label_of(std::string_view text) {
  // Each underscore is doubled, so "a_b" goes out as "a__b" and hosts show a literal underscore
  // instead of taking it as an access key.
  std::string out;
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// The key as GDK names it ("q", "F5", "Return"), as hosts expect in a shortcut.
std::string key_name(const std::string& key) {
  guint keyval = 0;
  if (key.size() == 1) {
    // A single character is lowered first, so "Q" and "q" both become the keyval GDK names "q".
    keyval = gdk_unicode_to_keyval(g_ascii_tolower(key[0]));
  } else {
    static constexpr std::pair<std::string_view, const char*> names[] = {
        {"space", "space"}, {"tab", "Tab"},         {"enter", "Return"},       {"return", "Return"}, {"escape", "Escape"},
        {"esc", "Escape"},  {"backspace", "BackSpace"}, {"delete", "Delete"}, {"insert", "Insert"}, {"home", "Home"},
        {"end", "End"},     {"pageup", "Page_Up"},  {"pagedown", "Page_Down"}, {"up", "Up"},         {"down", "Down"},
        {"left", "Left"},   {"right", "Right"},     {"plus", "plus"},          {"minus", "minus"}};
    std::string lower(key);
    for (auto& c : lower) c = g_ascii_tolower(c);
    for (auto [name, gdk_name] : names)
      if (lower == name) keyval = gdk_keyval_from_name(gdk_name);
    // A name missing from the table is tried as a function key: "F" plus the text after the first
    // character, so "f12" becomes "F12"; a name that is neither gets no keyval.
    if (!keyval) keyval = gdk_keyval_from_name(("F" + key.substr(1)).c_str());
  }
  const char* name = keyval ? gdk_keyval_name(keyval) : nullptr;
  // When GDK has no name for the key, the text goes out as it was given.
  return name ? name : key;
}

// The shortcut property is an array of key combinations; this builds one, with modifiers in the
// order Control, Alt, Shift, Super and then the key, e.g. primary+shift+"q" gives
// [["Control","Shift","q"]].
GVariant* shortcut_of(const Accelerator& accelerator) {
  GVariantBuilder keys;
  g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
  if (accelerator.primary) g_variant_builder_add(&keys, "s", "Control");
  if (accelerator.alt) g_variant_builder_add(&keys, "s", "Alt");
  if (accelerator.shift) g_variant_builder_add(&keys, "s", "Shift");
  if (accelerator.super) g_variant_builder_add(&keys, "s", "Super");
  g_variant_builder_add(&keys, "s", key_name(accelerator.key).c_str());
  GVariantBuilder shortcut;
  g_variant_builder_init(&shortcut, G_VARIANT_TYPE("aas"));
  g_variant_builder_add_value(&shortcut, g_variant_builder_end(&keys));
  return g_variant_builder_end(&shortcut);
}

}  // namespace

Result<std::unique_ptr<DbusMenu>> DbusMenu::make(GDBusConnection* bus, const std::string& path, OnClick on_click) {
  std::unique_ptr<DbusMenu> menu(new DbusMenu());
  // The menu takes its own reference on the connection, which it holds until it is destroyed.
  menu->bus_.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
  menu->path_ = path;
  menu->on_click_ = std::move(on_click);
  // The root exists from the start, so a host that asks for the layout before the first `set` gets
  // an empty menu.
  menu->items_[0] = Item{};

  GError* error = nullptr;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(interface_xml, &error);
  // One static vtable serves every menu; the user-data pointer `menu.get()` selects the instance,
  // which is why the destructor unregisters before the object goes away.
  static const GDBusInterfaceVTable vtable = {
      .method_call = [](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation,
                        gpointer self) { static_cast<DbusMenu*>(self)->call(method, parameters, invocation); },
      .get_property = [](GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                         gpointer self) { return static_cast<const DbusMenu*>(self)->property(name); },
      .set_property = nullptr,
      .padding = {}};
  if (info) {
    menu->registration_ =
        g_dbus_connection_register_object(bus, path.c_str(), info->interfaces[0], &vtable, menu.get(), nullptr, &error);
    g_dbus_node_info_unref(info);
  }
  // Both a parse failure and a registration failure end here with `error` owned and freed; with no
  // registration the destructor has nothing to unregister.
  if (!menu->registration_) {
    GErrorPtr owned(error);
    return fail(fmt::format("could not export the tray menu: {}", error ? error->message : "unknown error"));
  }
  return menu;
}

DbusMenu::~DbusMenu() {
  if (registration_) g_dbus_connection_unregister_object(bus_.get(), registration_);
}

std::int32_t DbusMenu::add(const MenuEntry& entry, std::map<std::string, int>& occurrences,
                           std::map<std::string, std::int32_t>& numbers) {
  // Ids need not be unique (two personas may share one), so an item is known by its kind, its
  // id and how many items of that kind and id came before it.
  std::string key = fmt::format("{}:{}", int(entry.kind), entry.id);
  // Occurrences are counted across the whole menu, not per parent, because one map runs through
  // the recursion: a second "mute" item of the same kind anywhere gets the key "<kind>:mute#1".
  key += fmt::format("#{}", occurrences[key]++);
  std::int32_t number;
  // A key from the previous menu keeps its number; a new key takes `next_number_`, which only
  // grows, so a dropped item's number is not given to another item.
  if (auto known = numbers_.find(key); known != numbers_.end()) number = known->second;
  else number = next_number_++;
  // Collects the new menu's keys; `set` then replaces `numbers_` with them, so keys of dropped
  // items are forgotten.
  numbers[key] = number;

  Item item{.kind = entry.kind, .id = entry.id, .text = entry.text, .enabled = entry.enabled, .checked = entry.checked,
            .accelerator = {}, .children = {}};
  // An accelerator that `parse_accelerator` rejects leaves the item without a shortcut instead of
  // failing the menu.
  if (entry.accelerator)
    if (auto accelerator = parse_accelerator(*entry.accelerator)) item.accelerator = *accelerator;
  // The item takes its number before its children do, so a new parent is numbered below its new
  // children.
  for (const auto& child : entry.children) item.children.push_back(add(child, occurrences, numbers));
  items_[number] = std::move(item);
  return number;
}

void DbusMenu::set(const Menu& menu) {
  std::map<std::string, int> occurrences;
  std::map<std::string, std::int32_t> numbers;
  // Items are cleared so that stale ones vanish, but `numbers_` stays untouched until the new keys
  // are complete, because `add` looks up the old numbers.
  items_.clear();
  Item root;
  for (const auto& entry : menu.entries()) root.children.push_back(add(entry, occurrences, numbers));
  items_[0] = std::move(root);
  numbers_ = std::move(numbers);
  // The revision rises by one per `set`, and LayoutUpdated with parent 0 tells hosts that the
  // whole tree changed.
  ++revision_;
  g_dbus_connection_emit_signal(bus_.get(), nullptr, path_.c_str(), interface_name, "LayoutUpdated",
                                g_variant_new("(ui)", revision_, 0), nullptr);
}

const DbusMenu::Item* DbusMenu::find(std::int32_t number) const {
  auto it = items_.find(number);
  // Null for any number not in the current menu, such as one a host kept from an older revision.
  return it == items_.end() ? nullptr : &it->second;
}

// Only what differs from the protocol's defaults (a standard, enabled, visible item).
GVariant* DbusMenu::properties(const Item& item, const Names& names) const {
  GVariantBuilder out;
  g_variant_builder_init(&out, G_VARIANT_TYPE_VARDICT);
  // A property left out by the name filter is sunk and unreferenced, freeing the floating value,
  // while an added one is consumed by the builder.
  auto add = [&](const char* name, GVariant* value) {
    if (names.empty() || std::ranges::find(names, name) != names.end()) g_variant_builder_add(&out, "{sv}", name, value);
    else g_variant_unref(g_variant_ref_sink(value));
  };
  using Kind = MenuEntry::Kind;
  // The root is recognised by its address rather than its kind, since its default kind is submenu
  // too, and it carries only children-display.
  if (&item == &items_.at(0)) {
    add("children-display", g_variant_new_string("submenu"));
    return g_variant_builder_end(&out);
  }
  if (item.kind == Kind::separator) {
    add("type", g_variant_new_string("separator"));
    return g_variant_builder_end(&out);
  }
  add("label", g_variant_new_string(label_of(item.text).c_str()));
  if (!item.enabled) add("enabled", g_variant_new_boolean(false));
  if (item.kind == Kind::check) {
    add("toggle-type", g_variant_new_string("checkmark"));
    // The check state goes out as 1 or 0.
    add("toggle-state", g_variant_new_int32(item.checked ? 1 : 0));
  }
  if (item.kind == Kind::submenu) add("children-display", g_variant_new_string("submenu"));
  if (item.accelerator) add("shortcut", shortcut_of(*item.accelerator));
  return g_variant_builder_end(&out);
}

GVariant* DbusMenu::layout(std::int32_t number, int depth, const Names& names) const {
  const Item& item = items_.at(number);
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // Each level lowers `depth` by one and 0 stops the descent; a negative depth such as -1 never
  // reaches 0, so the whole subtree is sent. With a depth of 1 from the root, hosts get the
  // top-level items without their children.
  if (depth != 0)
    for (auto child : item.children) g_variant_builder_add(&children, "v", layout(child, depth - 1, names));
  return g_variant_new("(i@a{sv}@av)", number, properties(item, names), g_variant_builder_end(&children));
}

std::optional<std::string> DbusMenu::event(std::int32_t number, std::string_view event_id) const {
  const Item* item = find(number);
  // Only a "clicked" event on a known, enabled item yields an id; any other event name, a disabled
  // item or an unknown number gives nothing.
  if (!item || event_id != "clicked" || !item->enabled) return std::nullopt;
  // Submenus and separators never report a click; a check item's state is not toggled here.
  if (item->kind != MenuEntry::Kind::item && item->kind != MenuEntry::Kind::check) return std::nullopt;
  return item->id;
}

GVariant* DbusMenu::property(const char* name) const {
  const std::string_view n = name;
  // Fixed answers for the four declared properties; any other name gets null.
  if (n == "Version") return g_variant_new_uint32(3);
  if (n == "TextDirection") return g_variant_new_string("ltr");
  if (n == "Status") return g_variant_new_string("normal");
  if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  return nullptr;
}

}  // namespace quintell::shell::gtk
