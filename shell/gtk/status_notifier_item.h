#pragma once
// The tray icon on the session bus: an org.kde.StatusNotifierItem object, whose properties a
// tray host reads to draw the icon, its tooltip and where its menu is. Main thread only.
#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>

#include "desktop_config/window_icon.h"
#include "gobject_ptr.h"
#include "gvariant_ptr.h"
#include "quintell/error.h"

namespace quintell::shell::gtk {

// What a host shows of the item.
struct ItemLook {
  std::string id;       // stable across runs: hosts remember their settings for an item by it
  std::string title;
  std::string tooltip;
  std::optional<config::RgbaImage> icon;
  bool menu_on_activate = true;  // the host opens the menu on the primary (left) click
  std::string menu_path;         // the com.canonical.dbusmenu object
};

class StatusNotifierItem {
 public:
  static Result<std::unique_ptr<StatusNotifierItem>> make(GDBusConnection* bus, const std::string& path, ItemLook look);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

 private:
  StatusNotifierItem() = default;
  GVariant* property(const char* name) const;

  GObjectPtr<GDBusConnection> bus_;
  guint registration_ = 0;
  ItemLook look_;
  GVariantPtr pixmaps_;  // a(iiay)
};

// The icon as the protocol carries it: one pixmap of ARGB32 pixels in network byte order; none
// for an empty image.
GVariant* icon_pixmaps(const std::optional<config::RgbaImage>& icon);

}  // namespace quintell::shell::gtk
