#!/usr/bin/python3
"""A StatusNotifierWatcher with a host, as a desktop's panel provides one, for the tray tests.

Owns org.kde.StatusNotifierWatcher on the session bus, reports a host present (with --no-host:
none, as a watcher whose panel has gone), and keeps the items that register (as
"bus-name/object-path"), dropping those whose owner leaves the bus. Prints "ready" once it owns
the name; every registration is also written to the file given as the first argument, one line
each, so a test can count them. Exits when its stdin closes.

    sni_watcher.py RECORD [--no-host]
"""
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""
PATH = "/StatusNotifierWatcher"
NAME = "org.kde.StatusNotifierWatcher"


def main():
    record = open(sys.argv[1], "a", buffering=1)
    host = "--no-host" not in sys.argv[2:]
    items = {}  # item text -> owner's unique bus name
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]

    def emit(signal, *args):
        body = GLib.Variant("(s)", args) if args else None
        bus.emit_signal(None, PATH, NAME, signal, body)

    def owner_changed(_conn, _sender, _path, _iface, _signal, params):
        name, _old, new = params.unpack()
        if new:
            return
        for item, owner in list(items.items()):
            if owner == name:
                del items[item]
                emit("StatusNotifierItemUnregistered", item)

    def method_call(_conn, sender, _path, _iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            (service,) = params.unpack()
            item = sender + service if service.startswith("/") else service + "/StatusNotifierItem"
            items[item] = sender
            record.write(item + "\n")
            emit("StatusNotifierItemRegistered", item)
        invocation.return_value(None)

    def get_property(_conn, _sender, _path, _iface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", list(items))
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", host)
        return GLib.Variant("i", 0)

    bus.register_object(PATH, info, method_call, get_property, None)
    bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                         "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE, owner_changed)

    def acquired(*_):
        if host:
            emit("StatusNotifierHostRegistered")
        print("ready", flush=True)

    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, acquired, lambda *_: loop.quit())
    stdin = GLib.IOChannel.unix_new(0)
    GLib.io_add_watch(stdin, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP,
                      lambda ch, cond: loop.quit() if not ch.read() else True)
    loop.run()


if __name__ == "__main__":
    main()
