// The com.canonical.dbusmenu methods that tray hosts call; each answers its call itself.
#include <fmt/format.h>

#include "dbus_menu.h"
#include "gvariant_ptr.h"

namespace quintell::shell::gtk {
namespace {

// Copies each string of an "as" array into owned strings; "&s" only borrows from the variant, so
// only the copies stay valid after the caller drops it.
std::vector<std::string> names_of(GVariant* strv) {
  std::vector<std::string> out;
  GVariantIter iter;
  const char* name;
  g_variant_iter_init(&iter, strv);
  while (g_variant_iter_next(&iter, "&s", &name)) out.emplace_back(name);
  return out;
}

// Answers with InvalidArgs naming the item id; the formatted temporary lives until the call
// returns.
void return_unknown_item(GDBusMethodInvocation* invocation, std::int32_t number) {
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                             fmt::format("no menu item {}", number).c_str());
}

}  // namespace

// Routes one incoming method call by name to its handler; each handler must answer the invocation
// exactly once, and a name not in the table gets UnknownMethod.
void DbusMenu::call(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
  using Handler = void (DbusMenu::*)(GVariant*, GDBusMethodInvocation*);
  // Searched linearly on every call; a new method needs its pair here.
  static constexpr std::pair<std::string_view, Handler> handlers[] = {
      {"GetLayout", &DbusMenu::get_layout},     {"GetGroupProperties", &DbusMenu::get_group_properties},
      {"GetProperty", &DbusMenu::get_property}, {"Event", &DbusMenu::on_event},
      {"EventGroup", &DbusMenu::on_event_group}, {"AboutToShow", &DbusMenu::about_to_show},
      {"AboutToShowGroup", &DbusMenu::about_to_show_group}};
  for (auto [name, handler] : handlers)
    if (name == method) return (this->*handler)(parameters, invocation);
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                             fmt::format("no method {}", method).c_str());
}

void DbusMenu::get_layout(GVariant* parameters, GDBusMethodInvocation* invocation) {
  std::int32_t parent, depth;
  GVariant* wanted;
  // "@as" hands back a new reference to the name list, which the next line owns so it is released
  // on every return path.
  g_variant_get(parameters, "(ii@as)", &parent, &depth, &wanted);
  GVariantPtr owned(wanted);
  // An unknown parent is an error here, while GetGroupProperties skips unknown ids silently.
  if (!find(parent)) return return_unknown_item(invocation, parent);
  g_dbus_method_invocation_return_value(invocation,
                                        g_variant_new("(u@(ia{sv}av))", revision_, layout(parent, depth, names_of(wanted))));
}

// No ids: every item.
void DbusMenu::get_group_properties(GVariant* parameters, GDBusMethodInvocation* invocation) {
  GVariant* ids;
  GVariant* wanted;
  g_variant_get(parameters, "(@ai@as)", &ids, &wanted);
  GVariantPtr owned_ids(ids), owned_names(wanted);
  auto names = names_of(wanted);
  GVariantBuilder out;
  g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
  auto add = [&](std::int32_t number, const Item& item) {
    g_variant_builder_add(&out, "(i@a{sv})", number, properties(item, names));
  };
  // Example: ids [] with three items yields three entries; ids [4, 99] where 99 does not exist
  // yields only the entry for 4.
  if (g_variant_n_children(ids) == 0) {
    for (const auto& [number, item] : items_) add(number, item);
  } else {
    GVariantIter iter;
    std::int32_t number;
    g_variant_iter_init(&iter, ids);
    while (g_variant_iter_next(&iter, "i", &number))
      if (const Item* item = find(number)) add(number, *item);
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
}

void DbusMenu::get_property(GVariant* parameters, GDBusMethodInvocation* invocation) {
  std::int32_t number;
  const char* property;
  g_variant_get(parameters, "(i&s)", &number, &property);
  const Item* item = find(number);
  if (!item) return return_unknown_item(invocation, number);
  // ref_sink makes the holder own the dictionary whether or not it came back floating; only the
  // one asked property is built, then pulled out by name.
  GVariantPtr all(g_variant_ref_sink(properties(*item, {property})));
  GVariantPtr value(g_variant_lookup_value(all.get(), property, nullptr));
  // The item exists but its dictionary lacks the property, so the host hears InvalidArgs naming
  // both.
  if (!value)
    return g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                      fmt::format("menu item {} has no {}", number, property).c_str());
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value.get()));
}

// The application hears of a click after the host has its answer.
void DbusMenu::on_event(GVariant* parameters, GDBusMethodInvocation* invocation) {
  std::int32_t number;
  const char* event_id;
  // Null pointers skip the event data and timestamp; only the id and event kind are read.
  g_variant_get(parameters, "(i&svu)", &number, &event_id, nullptr, nullptr);
  if (!find(number)) return return_unknown_item(invocation, number);
  auto clicked = event(number, event_id);
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (clicked && on_click_) on_click_(*clicked);
}

void DbusMenu::on_event_group(GVariant* parameters, GDBusMethodInvocation* invocation) {
  GVariantPtr events(g_variant_get_child_value(parameters, 0));
  std::vector<std::string> clicked;
  std::vector<std::int32_t> unknown;
  GVariantIter iter;
  std::int32_t number;
  const char* event_id;
  g_variant_iter_init(&iter, events.get());
  // Unknown ids are gathered for the reply; known ones that count as clicks are held back so their
  // callbacks run after the reply.
  while (g_variant_iter_next(&iter, "(i&svu)", &number, &event_id, nullptr, nullptr)) {
    if (!find(number)) unknown.push_back(number);
    else if (auto id = event(number, event_id)) clicked.push_back(std::move(*id));
  }
  // Only a non-empty batch of all-unknown ids fails. 3 events with 3 unknown ids give an error,
  // while 3 with 2 unknown give a reply listing those 2 and a click for the third. An empty batch
  // replies with an empty list.
  if (!unknown.empty() && unknown.size() == g_variant_n_children(events.get()))
    return g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                      "none of the menu items exists");
  g_dbus_method_invocation_return_value(
      invocation, g_variant_new("(@ai)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, unknown.data(), unknown.size(), 4)));
  for (const auto& id : clicked)
    if (on_click_) on_click_(id);
}

// The exported menu is always the current one: nothing to update before it opens.
void DbusMenu::about_to_show(GVariant* parameters, GDBusMethodInvocation* invocation) {
  std::int32_t number;
  g_variant_get(parameters, "(i)", &number);
  if (!find(number)) return return_unknown_item(invocation, number);
  // Always false: the host need not fetch the layout again.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
}

void DbusMenu::about_to_show_group(GVariant* parameters, GDBusMethodInvocation* invocation) {
  GVariantPtr ids(g_variant_get_child_value(parameters, 0));
  std::vector<std::int32_t> unknown;
  GVariantIter iter;
  std::int32_t number;
  g_variant_iter_init(&iter, ids.get());
  while (g_variant_iter_next(&iter, "i", &number))
    if (!find(number)) unknown.push_back(number);
  // The first array, the ids needing an update, is always empty for the same reason as
  // AboutToShow. The second lists the ids not found, and unlike AboutToShow no missing id is an
  // error.
  g_dbus_method_invocation_return_value(
      invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, unknown.data(), unknown.size(), 4)));
}

}  // namespace quintell::shell::gtk
