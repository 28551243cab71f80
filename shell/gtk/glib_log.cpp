/*
 * Sends GLib's structured log records into the program's own log. The writer pulls the domain and
 * message fields out of each record and maps GLib's level flags to a log level. It then writes
 * under a "glib" target, and only when that level and target are enabled. route_glib_log installs
 * the writer for the whole process.
 */
#include "shell/glib_log.h"

#include <glib.h>

#include <cstring>
#include <string>
#include <string_view>

#include "quintell/log.h"

namespace quintell::shell {
namespace {

log::Level level_of(GLogLevelFlags flags) {
  // Info, debug and any other flags fall to debug; a warning marked fatal still maps to warn.
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return log::Level::error;
  if (flags & G_LOG_LEVEL_WARNING) return log::Level::warn;
  if (flags & G_LOG_LEVEL_MESSAGE) return log::Level::info;
  return log::Level::debug;
}

std::string_view text_of(const GLogField& field) {
  if (!field.value) return {};
  const auto* text = static_cast<const char*>(field.value);
  // A negative length means the text ends at its NUL.
  return field.length < 0 ? std::string_view(text, std::strlen(text))
                          : std::string_view(text, static_cast<std::size_t>(field.length));
}

GLogWriterOutput write_record(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
  std::string_view domain;
  std::string_view message;
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = text_of(fields[i]);
    else if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = text_of(fields[i]);
  }
  // Domain "Gtk" gives target "glib::Gtk"; a record with no domain gives plain "glib".
  const std::string target = domain.empty() ? std::string("glib") : "glib::" + std::string(domain);
  const auto level = level_of(flags);
  if (log::enabled(level, target)) log::write(level, target, message);
  // GLib itself ends the process after a fatal record.
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_log() { g_log_set_writer_func(write_record, nullptr, nullptr); }

}  // namespace quintell::shell
