"""What a person on the desktop sees and does: top-level windows (xdotool, under a window
manager), the tray icon's menu as a panel reads it over D-Bus (com.canonical.dbusmenu), and
message dialogs found and answered through the accessibility bus (AT-SPI)."""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time
import warnings
from pathlib import Path

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from e2e import ReadyLineProcess, wait_until  # noqa: E402

HERE = Path(__file__).resolve().parent

# ---- windows ---------------------------------------------------------------------------------


def xdotool(*args):
    result = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=30)
    return result.stdout.split() if result.returncode == 0 else []


def _titled_pelmora(*search):
    """The windows that `xdotool search` finds with these options and that are titled "Pelmora"."""
    # xdotool's name search also matches other name properties (a dialog's icon name, say).
    return [w for w in xdotool("search", *search, "--name", "^Pelmora$") if title_of(w) == "Pelmora"]


def windows(pid, visible_only=False):
    """The application's top-level windows titled "Pelmora" (the main window)."""
    return _titled_pelmora("--pid", str(pid), *(["--onlyvisible"] if visible_only else []))


def main_windows():
    """Every window titled "Pelmora" on screen, whichever process made it. (Windows that are
    never shown, such as a toolkit's hidden helper windows, do not count.)"""
    return _titled_pelmora("--onlyvisible")


def title_of(window):
    return " ".join(xdotool("getwindowname", window))


def main_window(pid, timeout=30):
    """The main window, once it is shown."""
    return wait_until(lambda: windows(pid, visible_only=True), "the main window on screen", timeout)[0]


def shown(pid):
    return bool(windows(pid, visible_only=True))


def window_state(window):
    """The window manager's view of a window: "normal", "iconic" (minimised) or "withdrawn"."""
    out = subprocess.run(["xprop", "-id", window, "WM_STATE"], capture_output=True, text=True).stdout
    for state in ("Normal", "Iconic", "Withdrawn"):
        if f"window state: {state}" in out:
            return state.lower()
    return "withdrawn"


def activate(window):
    """Brings the window to the front with the focus, as a click in the window list does."""
    def active():
        xdotool("windowactivate", "--sync", window)
        return xdotool("getactivewindow") == [window]
    wait_until(active, f"window {window} to have the focus", 10, interval=0.2)


def viewable(window):
    out = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
    return "Map State: IsViewable" in out


def close_window(window, timeout=10):
    """Alt+F4 on the focused window, as a person closes it (the window manager asks it to close).
    Every caller expects the window to leave the screen (hidden or minimised). If it has not
    after `timeout`, what the desktop and the program were doing goes to standard error, and the
    window is closed again from the window list (_NET_CLOSE_WINDOW), which does not depend on
    the keyboard focus; the caller's own wait then judges the program."""
    activate(window)
    xdotool("key", "--clearmodifiers", "alt+F4")
    try:
        wait_until(lambda: not viewable(window), f"window {window} to leave the screen after alt+F4", timeout)
    except AssertionError as failure:
        try:
            report_stuck_window(window, str(failure))
        except (OSError, subprocess.SubprocessError) as error:  # the report never decides the test
            print(f"could not report window {window}: {error}", file=sys.stderr, flush=True)
        subprocess.run(["wmctrl", "-i", "-c", window], timeout=30)


def report_stuck_window(window, what):
    """Writes to standard error what a person would look at when a window does not react: the
    window manager's view of it and of the focus, and where its program's main thread is (the
    one that answers the window manager)."""
    lines = [f"== {what}"]
    active = xdotool("getactivewindow")
    lines.append(f"active window: {active}; window state: {window_state(window)}")
    lines.append(subprocess.run(["xprop", "-id", window, "_NET_WM_STATE", "WM_PROTOCOLS"],
                                capture_output=True, text=True).stdout.strip())
    pid = xdotool("getwindowpid", window)
    if pid and shutil.which("gdb"):
        lines.append(subprocess.run(["gdb", "-batch", "-nx", "-p", pid[0], "-ex", "thread 1", "-ex", "bt 40"],
                                    capture_output=True, text=True, timeout=60).stdout)
    print("\n".join(lines), file=sys.stderr, flush=True)


def press_keys(window, keys):
    """Keys pressed in the window with the focus, as a person types them ("ctrl+q")."""
    activate(window)
    xdotool("key", "--clearmodifiers", keys)


def window_titled(pid, title):
    """The application's window with exactly this title (a dialog's, say), once it exists."""
    return wait_until(lambda: next((w for w in xdotool("search", "--pid", str(pid), "--name", ".")
                                    if title_of(w) == title), None), f'a window titled "{title}"', 30)


def transient_for(window):
    """The window that this one belongs to and stays above (WM_TRANSIENT_FOR), as a decimal id
    like xdotool's; None when it belongs to no window."""
    out = subprocess.run(["xprop", "-id", window, "WM_TRANSIENT_FOR"], capture_output=True, text=True).stdout
    if "window id #" not in out:
        return None
    return str(int(out.split("window id #")[1].split()[0], 16))


def click_in_window(window, x=300, y=300):
    activate(window)
    xdotool("mousemove", "--window", window, str(x), str(y), "click", "1")


def titled(pid, title):
    """Whether the application has a window with exactly this title (a dialog's, say)."""
    return any(title_of(w) == title for w in xdotool("search", "--pid", str(pid), "--name", "."))


class WindowManager:
    """openbox on the test's X display, so windows can be closed, minimised and restored."""

    def __init__(self, log_dir):
        self.log = open(Path(log_dir) / "openbox.log", "wb")
        self.process = None

        # On a busy machine the X server was seen to refuse the first client that xvfb-run
        # started, and openbox gives up at once: it is started again until it manages the display.
        def managed():
            if self.process is None or self.process.poll() is not None:
                self.process = subprocess.Popen(["openbox", "--sm-disable"], stdout=self.log, stderr=subprocess.STDOUT)
            return "_NET_SUPPORTING_WM_CHECK(WINDOW)" in subprocess.run(
                ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True).stdout

        wait_until(managed, "openbox to manage the display", 60, interval=0.2)

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        self.log.close()


# ---- tray ------------------------------------------------------------------------------------


def bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION)


def dbus_call(name, path, interface, method, args=None, reply=None, timeout_ms=10000):
    return bus().call_sync(name, path, interface, method, args,
                           GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE, timeout_ms, None)


class TrayHost:
    """The panel side of the tray: our StatusNotifierWatcher, and reading or clicking the menu
    of the application's tray icon as a panel does."""

    def __init__(self, log_dir, host=True):
        """With `host` false, the watcher reports that no host shows the icons."""
        self.record = Path(log_dir) / "tray-registrations.txt"
        self.record.write_text("")
        self.watcher = ReadyLineProcess([sys.executable, str(HERE / "sni_watcher.py"), str(self.record),
                                         *([] if host else ["--no-host"])],
                                        Path(log_dir) / "sni-watcher.log", ready_timeout=20)

    def stop(self):
        self.watcher.stop()

    def registrations(self):
        return self.record.read_text().splitlines()

    @staticmethod
    def items():
        value = dbus_call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                          "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", ("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems")),
                          "(v)")
        return value.unpack()[0]

    def item(self, timeout=30):
        """(bus name, object path) of the one registered tray icon."""
        items = wait_until(self.items, "a tray icon to register", timeout)
        name, _, path = items[0].partition("/")
        return name, "/" + path

    def item_property(self, name):
        bus_name, path = self.item()
        value = dbus_call(bus_name, path, "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), "(v)")
        return value.unpack()[0]

    def menu(self):
        """The menu as a list of entries: {"id", "label", "enabled", "type", "toggle-type",
        "toggle-state", "shortcut", "children"}; ids are the exporter's numbers."""
        bus_name, _ = self.item()
        menu_path = self.item_property("Menu")
        _revision, layout = dbus_call(bus_name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                                      GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))").unpack()
        return [_entry(child) for child in layout[2]]

    def click(self, label, timeout=10):
        """Chooses the visible item with this label (searched through submenus), as a click does."""
        bus_name, _ = self.item()
        menu_path = self.item_property("Menu")
        entry = wait_until(lambda: _find(self.menu(), label), f'the tray item "{label}"', timeout)
        dbus_call(bus_name, menu_path, "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (entry["id"], "clicked", GLib.Variant("s", ""), int(time.time()))))


# The panel of an Xfce desktop with nothing but its status tray, which hosts StatusNotifierItems
# (and is their watcher) and opens their menus.
PANEL_SETTINGS = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""


class TrayPanel:
    """xfce4-panel as Debian packages it, holding only its status tray: a real tray host. It reads
    its settings from a folder of its own, through a settings daemon (xfconfd) started for it."""

    @staticmethod
    def available():
        return bool(shutil.which("xfce4-panel") and TrayPanel._xfconfd())

    @staticmethod
    def _xfconfd():
        found = glob.glob("/usr/lib/*/xfce4/xfconf/xfconfd")
        return found[0] if found else None

    def __init__(self, log_dir):
        self.home = Path(tempfile.mkdtemp(prefix="tray-panel-"))
        settings = self.home / "config/xfce4/xfconf/xfce-perchannel-xml"
        settings.mkdir(parents=True)
        (settings / "xfce4-panel.xml").write_text(PANEL_SETTINGS)
        env = dict(os.environ, HOME=str(self.home), XDG_CONFIG_HOME=str(self.home / "config"),
                   XDG_CACHE_HOME=str(self.home / "cache"), XDG_DATA_HOME=str(self.home / "data"))
        self.log = open(Path(log_dir) / "xfce4-panel.log", "wb")
        # Started here, not by the bus: a daemon the bus starts would read the machine's settings.
        self.xfconfd = subprocess.Popen([self._xfconfd()], env=env, stdout=self.log, stderr=subprocess.STDOUT)
        wait_until(lambda: name_has_owner("org.xfce.Xfconf"), "xfconfd on the session bus", 30)
        self.panel = subprocess.Popen(["xfce4-panel", "--disable-wm-check"], env=env, stdout=self.log,
                                      stderr=subprocess.STDOUT)
        wait_until(self.host_registered, "the panel's status tray to host icons", 60)

    @staticmethod
    def host_registered():
        try:
            value = dbus_call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                              "org.freedesktop.DBus.Properties", "Get",
                              GLib.Variant("(ss)", ("org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered")),
                              "(v)", timeout_ms=2000)
        except GLib.Error:
            return False
        return value.unpack()[0]

    def icon(self):
        """The screen rectangle (x, y, width, height) of the one icon in the status tray, once the
        panel shows one."""
        pyatspi = _atspi()
        for app in pyatspi.Registry.getDesktop(0):
            if app is None or app.name != "xfce4-panel":
                continue
            # Read afresh: a cached tree can miss a button added after the first look.
            app.clear_cache()
            for node in _walk(app):
                if node.getRoleName() == "push button":
                    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                    if box.width > 1 and box.height > 1:
                        return box.x, box.y, box.width, box.height
        return None

    def choose(self, icon, downs):
        """Left-clicks the icon, as a person does, and chooses the menu's item `downs` steps down
        with the keyboard (the menu skips disabled items and separators)."""
        x, y, width, height = icon
        xdotool("mousemove", str(x + width // 2), str(y + height // 2), "click", "1")
        wait_until(popup_menus, "the panel to open the icon's menu", 10)
        xdotool("key", *["Down"] * downs, "Return")
        wait_until(lambda: not popup_menus(), "the menu to close", 10)

    def stop(self):
        for process in (self.panel, self.xfconfd):
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.log.close()
        shutil.rmtree(self.home, ignore_errors=True)


def popup_menus():
    """The pop-up menus on screen."""
    return [w for w in xdotool("search", "--onlyvisible", "--class", ".")
            if "_NET_WM_WINDOW_TYPE_POPUP_MENU" in subprocess.run(["xprop", "-id", w, "_NET_WM_WINDOW_TYPE"],
                                                                  capture_output=True, text=True).stdout]


def name_has_owner(name):
    return dbus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                     GLib.Variant("(s)", (name,)), "(b)").unpack()[0]


def _entry(node):
    item_id, props, children = node
    return {
        "id": item_id,
        "type": props.get("type", "standard"),
        "label": props.get("label", ""),
        "enabled": props.get("enabled", True),
        "visible": props.get("visible", True),
        "toggle-type": props.get("toggle-type", ""),
        "toggle-state": props.get("toggle-state", -1),
        "shortcut": props.get("shortcut"),
        "children": [_entry(child) for child in children],
    }


def _find(entries, label):
    for entry in entries:
        if entry["label"] == label and entry["visible"]:
            return entry
        found = _find(entry["children"], label)
        if found:
            return found
    return None


def describe(entries):
    """The menu as rows a person reads: ("separator",) or (label, enabled, checked, submenu)."""
    rows = []
    for entry in entries:
        if not entry["visible"]:
            continue
        if entry["type"] == "separator":
            rows.append(("separator",))
            continue
        checked = None if entry["toggle-type"] == "" else entry["toggle-state"] == 1
        rows.append((entry["label"], entry["enabled"], checked, describe(entry["children"]) or None))
    return rows


# ---- dialogs ---------------------------------------------------------------------------------


def _atspi():
    # Imported late: it connects to the accessibility bus of the session. Its own use of
    # deprecated calls is not ours to report.
    warnings.filterwarnings("ignore", category=DeprecationWarning)
    warnings.filterwarnings("ignore", category=ImportWarning)
    import pyatspi
    return pyatspi


def _walk(node):
    for child in node:
        if child is None:
            continue
        yield child
        yield from _walk(child)


def dialogs(text):
    """The open message dialogs of any application that show `text` in one of their labels."""
    pyatspi = _atspi()
    found = []
    for app in pyatspi.Registry.getDesktop(0):
        if app is None:
            continue
        for window in app:
            if window is None or window.getRoleName() not in ("alert", "dialog"):
                continue
            if not window.getState().contains(pyatspi.STATE_SHOWING):
                continue
            if any(node.getRoleName() == "label" and text in (node.name or "") for node in _walk(window)):
                found.append(window)
    return found


def wait_dialog(text, count=1, timeout=30):
    return wait_until(lambda: (lambda found: found if len(found) >= count else None)(dialogs(text)),
                      f'{count} dialog(s) showing "{text}"', timeout, interval=0.2)


def dialog_texts(dialog):
    """The dialog's labels and buttons, in the order the dialog holds them. (Its accessible name
    is its kind, "Warning" or "Information"; the title is the X window's, see `titled`.)"""
    labels = [node.name for node in _walk(dialog) if node.getRoleName() == "label" and node.name]
    buttons = [node.name for node in _walk(dialog) if node.getRoleName() == "push button"]
    return {"labels": labels, "buttons": buttons}


def press(dialog, button):
    for node in _walk(dialog):
        if node.getRoleName() == "push button" and node.name == button:
            node.queryAction().doAction(0)
            return
    raise AssertionError(f'no button "{button}" in the dialog')


# ---- screenshots -----------------------------------------------------------------------------


def screen_area(x, y, width, height):
    """What the X server shows in a rectangle of the screen, as rows of (r, g, b) pixels."""
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk

    image = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, width, height)
    data, stride, channels = image.get_pixels(), image.get_rowstride(), image.get_n_channels()
    return [[tuple(data[row * stride + col * channels:row * stride + col * channels + 3]) for col in range(width)]
            for row in range(height)]


def screenshot(window, path):
    """Saves what the X server shows of the window as a PNG file."""
    gi.require_version("Gdk", "3.0")
    gi.require_version("GdkX11", "3.0")
    from gi.repository import Gdk, GdkX11

    display = Gdk.Display.get_default()
    foreign = GdkX11.X11Window.foreign_new_for_display(display, int(window))
    image = Gdk.pixbuf_get_from_window(foreign, 0, 0, foreign.get_width(), foreign.get_height())
    if image is None:
        raise AssertionError(f"could not read window {window}")
    image.savev(str(path), "png", [], [])
    return path
