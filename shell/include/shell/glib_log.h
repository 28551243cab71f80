#pragma once
// GLib's log (GTK, GIO, WebKitGTK's user interface, the tray libraries) as records of our own.

namespace quintell::shell {

// Makes our logger GLib's log writer: its records then pass our filter and are escaped like
// any other, under the target "glib" or "glib::" and the log domain ("glib::Gtk"). Criticals
// are errors, messages info, and GLib's info and debug (which it keeps to itself unless asked)
// debug. For a program to call once, before GTK starts.
void route_glib_log();

}  // namespace quintell::shell
