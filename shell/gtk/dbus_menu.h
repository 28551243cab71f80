#pragma once
// A menu exported on the session bus as com.canonical.dbusmenu, which tray hosts read and click.
// The exported menu is only ever what `set` was last given: a click never changes it (a check
// item keeps its state until the next menu). Main thread only.
#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gobject_ptr.h"
#include "shell/app.h"
#include "shell/backend.h"

namespace quintell::shell::gtk {

class DbusMenu {
 public:
  // `on_click` gets the id of each enabled item or check item that a host clicks.
  using OnClick = std::function<void(const std::string& item_id)>;

  // Exports an empty menu at `path` on `bus`.
  static Result<std::unique_ptr<DbusMenu>> make(GDBusConnection* bus, const std::string& path, OnClick on_click);
  ~DbusMenu();
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

  // Replaces the whole menu under a new revision and tells the hosts (LayoutUpdated). An item
  // keeps its number across menus as long as it is there: the same id, kind and occurrence.
  void set(const Menu& menu);

 private:
  struct Item {
    MenuEntry::Kind kind = MenuEntry::Kind::submenu;  // as the root, which holds the top-level items
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::optional<Accelerator> accelerator;
    std::vector<std::int32_t> children;
  };
  using Names = std::vector<std::string>;  // wanted property names; empty: all

  DbusMenu() = default;
  std::int32_t add(const MenuEntry& entry, std::map<std::string, int>& occurrences, std::map<std::string, std::int32_t>& numbers);
  const Item* find(std::int32_t number) const;
  GVariant* properties(const Item& item, const Names& names) const;
  GVariant* layout(std::int32_t number, int depth, const Names& names) const;
  // Returns the id to report when the event is a click on an enabled item.
  std::optional<std::string> event(std::int32_t number, std::string_view event_id) const;
  void call(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation);
  void get_layout(GVariant* parameters, GDBusMethodInvocation* invocation);
  void get_group_properties(GVariant* parameters, GDBusMethodInvocation* invocation);
  void get_property(GVariant* parameters, GDBusMethodInvocation* invocation);
  void on_event(GVariant* parameters, GDBusMethodInvocation* invocation);
  void on_event_group(GVariant* parameters, GDBusMethodInvocation* invocation);
  void about_to_show(GVariant* parameters, GDBusMethodInvocation* invocation);
  void about_to_show_group(GVariant* parameters, GDBusMethodInvocation* invocation);
  GVariant* property(const char* name) const;

  GObjectPtr<GDBusConnection> bus_;
  std::string path_;
  guint registration_ = 0;
  OnClick on_click_;
  std::map<std::int32_t, Item> items_;             // 0 is the root
  std::map<std::string, std::int32_t> numbers_;    // the current items' keys and numbers
  std::int32_t next_number_ = 1;
  std::uint32_t revision_ = 0;
};

}  // namespace quintell::shell::gtk
