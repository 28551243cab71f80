// GLib's records, whichever library writes them, reach our logger with our levels and targets.
#include <glib.h>
#include <gtest/gtest.h>

#include "quintell/log.h"
#include "shell/glib_log.h"

namespace quintell::shell {
namespace {

using log::Level;
using log::Record;

TEST(GlibLog, RecordsOfEveryLevelAndDomainReachOurLogger) {
  // The routing is set up before any record is written, so every record below reaches the logger.
  route_glib_log();
  // With the "info" filter, GLib's info and debug records fall below it and neither appears.
  log::Capture capture("info");
  // A critical record becomes an error under the target "glib::Gtk", the domain placed after
  // "glib::".
  g_log("Gtk", G_LOG_LEVEL_CRITICAL, "gtk_widget_show: assertion 'GTK_IS_WIDGET (widget)' failed");
  g_log("Gtk", G_LOG_LEVEL_WARNING, "a warning with \x1b[2J in it");
  // A record with no domain gets the plain "glib" target.
  g_log(nullptr, G_LOG_LEVEL_MESSAGE, "a message of no domain");
  g_log("GLib-GIO", G_LOG_LEVEL_INFO, "kept below the default filter");
  g_log("GLib-GIO", G_LOG_LEVEL_DEBUG, "kept below the default filter too");
  // The length 14 cuts the message to "structured\nand" (10 + 1 + 3), and GLIB_DOMAIN sets the
  // target to glib::Atk.
  const GLogField fields[] = {{"GLIB_DOMAIN", "Atk", -1}, {"MESSAGE", "structured\nand long", 14}};
  g_log_structured_array(G_LOG_LEVEL_WARNING, fields, G_N_ELEMENTS(fields));

  EXPECT_EQ(capture.records(),
            (std::vector<Record>{
                {Level::error, "glib::Gtk", "gtk_widget_show: assertion 'GTK_IS_WIDGET (widget)' failed"},
                {Level::warn, "glib::Gtk", "a warning with \x1b[2J in it"},
                {Level::info, "glib", "a message of no domain"},
                {Level::warn, "glib::Atk", "structured\nand"},
            }));

  // Filtered as any other target.
  log::Capture quiet("info,glib::Gtk=off");
  // Only glib::Gtk is switched off; asking for "glib" messages still collects glib::Gdk's record.
  g_log("Gtk", G_LOG_LEVEL_WARNING, "not wanted");
  g_log("Gdk", G_LOG_LEVEL_WARNING, "wanted");
  EXPECT_EQ(quiet.messages("glib"), std::vector<std::string>{"wanted"});
}

}  // namespace
}  // namespace quintell::shell
