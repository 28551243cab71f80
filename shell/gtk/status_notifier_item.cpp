/*
 * Exports a tray icon as an org.kde.StatusNotifierItem object on a D-Bus connection and answers a
 * host's property reads from a fixed ItemLook. StatusNotifierItem::make takes a reference on the
 * connection and converts the icon once into the a(iiay) pixmap form. It then registers the
 * interface parsed from the embedded XML, with a vtable whose get_property forwards to property().
 * Every method call gets an empty reply, and this code has no setters and emits none of the
 * declared signals. The destructor unregisters the object on the same connection it was registered
 * on.
 */
#include "status_notifier_item.h"

#include <fmt/format.h>

#include <string_view>

namespace quintell::shell::gtk {
namespace {

// Introspection data for the single interface that make registers through interfaces[0], so this
// interface must stay first in the node. The property types declared here must match the GVariants
// that property() builds, for example ToolTip as (sa(iiay)ss).
constexpr const char* interface_xml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>)xml";

// A floating a(iiay) with zero elements, used for every pixmap property that has no image; the
// caller sinks it or passes it into a containing variant.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

GVariant* icon_pixmaps(const std::optional<config::RgbaImage>& icon) {
  // The pixmap is built only when the buffer holds exactly width*height RGBA quadruples. For
  // example, a 16x16 icon needs 1024 bytes; 1023 or 1025 bytes give an empty array rather than a
  // pixmap whose size disagrees with its data.
  if (!icon || icon->width == 0 || icon->height == 0 ||
      icon->rgba.size() != std::size_t(icon->width) * icon->height * 4)
    return no_pixmaps();
  std::vector<std::uint8_t> argb(icon->rgba.size());
  // Moves each pixel's alpha from the last byte to the first, so r,g,b,a becomes a,r,g,b. Opaque
  // red ff 00 00 ff becomes ff ff 00 00.
  for (std::size_t i = 0; i < argb.size(); i += 4) {
    argb[i] = icon->rgba[i + 3];
    argb[i + 1] = icon->rgba[i];
    argb[i + 2] = icon->rgba[i + 1];
    argb[i + 3] = icon->rgba[i + 2];
  }
  // The data is copied into the variant, so argb may go out of scope when the function returns.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  // The @ay conversion consumes the floating bytes variant; width and height go as int32, as the
  // (iiay) signature requires.
  GVariant* pixmap = g_variant_new("(ii@ay)", gint32(icon->width), gint32(icon->height), bytes);
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &pixmap, 1);
}

Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::make(GDBusConnection* bus, const std::string& path,
                                                                     ItemLook look) {
  std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem());
  item->bus_.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
  // This reads look.icon, so it must run before look is moved into look_ on the next line. Sinking
  // leaves the item owning one reference, which property() shares on every IconPixmap read.
  item->pixmaps_.reset(g_variant_ref_sink(icon_pixmaps(look.icon)));
  item->look_ = std::move(look);

  // The lambdas capture nothing, so they convert to the plain C function pointers the vtable
  // holds. get_property recovers the item from the user data passed at registration.
  static const GDBusInterfaceVTable vtable = {
      // No click does anything of its own: the host opens the menu, and the menu acts.
      .method_call = [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer) { g_dbus_method_invocation_return_value(invocation, nullptr); },
      .get_property = [](GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                         gpointer self) { return static_cast<const StatusNotifierItem*>(self)->property(name); },
      .set_property = nullptr,
      .padding = {}};
  GError* error = nullptr;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(interface_xml, &error);
  if (info) {
    // item.get() is the user data that get_property receives as self, so the item must stay alive
    // while the object is registered; the destructor ends the registration.
    item->registration_ =
        g_dbus_connection_register_object(bus, path.c_str(), info->interfaces[0], &vtable, item.get(), nullptr, &error);
    // The node info is released whether registration succeeded or not.
    g_dbus_node_info_unref(info);
  }
  // registration_ is still 0 here if the XML failed to parse (info null) or if registration
  // failed. error may be null, hence the fallback text. Returning destroys item, whose destructor
  // then skips unregistering.
  if (!item->registration_) {
    GErrorPtr owned(error);
    return fail(fmt::format("could not export the tray icon: {}", error ? error->message : "unknown error"));
  }
  return item;
}

StatusNotifierItem::~StatusNotifierItem() {
  // bus_ still holds its reference here, because members are destroyed only after the destructor
  // body has run.
  if (registration_) g_dbus_connection_unregister_object(bus_.get(), registration_);
}

// Builds the value for one property name, matched exactly. Every result is a new floating variant,
// except IconPixmap, which is a new reference to the stored array. A name not listed gives
// nullptr.
GVariant* StatusNotifierItem::property(const char* name) const {
  const std::string_view n = name;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(look_.id.c_str());
  if (n == "Title") return g_variant_new_string(look_.title.c_str());
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  // A fresh reference, so the stored array keeps its own after GDBus takes the returned one.
  if (n == "IconPixmap") return g_variant_ref(pixmaps_.get());
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return no_pixmaps();
  // All icon names are empty strings, because the icon is sent only as pixmaps.
  if (n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" || n == "AttentionMovieName")
    return g_variant_new_string("");
  // The icon name, the pixmaps and the last string field are all empty; only look_.tooltip carries
  // text.
  if (n == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), look_.tooltip.c_str(), "");
  if (n == "ItemIsMenu") return g_variant_new_boolean(look_.menu_on_activate);
  // g_variant_new_object_path requires a valid object path, so menu_path must hold one; an empty
  // string is not a valid path.
  if (n == "Menu") return g_variant_new_object_path(look_.menu_path.c_str());
  return nullptr;
}

}  // namespace quintell::shell::gtk
