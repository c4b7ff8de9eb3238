"""What the drivers of real programs need inside desktop_session.sh: the local
service, starting programs, finding their widgets over AT-SPI (dogtail), typing
and pressing as a user does, pictures of the screen, and what the fake desktop
services received.

    import sys; sys.path.insert(0, "<source>/tests/support/desktop")
    import desktop
    with desktop.DevService() as service:
        program = desktop.start(["build/release/bin/kestrum-uploader"])
        app = desktop.application("kestrum-uploader")
        window = desktop.wait_for(lambda: desktop.find(app, role="frame", name="Kestrum Uploader"), "the window")
"""
import json
import os
import signal
import subprocess
import sys
import time
import traceback
import urllib.parse
import urllib.request

from dogtail.config import config
from gi.repository import Gio, GLib

config.checkForA11y = False  # Qt's bridge is on through QT_LINUX_ACCESSIBILITY_ALWAYS_ON
config.searchShowingOnly = False
config.defaultDelay = 0.2
config.logDebugToFile = False
config.logDebugToStdOut = False

from dogtail import rawinput, tree  # noqa: E402  (after the configuration)
import pyatspi  # noqa: E402

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def run(main, done):
    """Runs a driver: a failure ends it with status 1 and says why (dogtail's
    exception hook would only log an exception); else it prints `done`."""
    try:
        main()
    except Failure as failure:
        print("FAILED: " + str(failure), file=sys.stderr)
        sys.exit(1)
    except Exception:
        traceback.print_exc()
        sys.exit(1)
    print(done)


def wait_for(condition, what, timeout=20.0, interval=0.1):
    """The first truthy value of condition(), or Failure naming `what` after `timeout` s."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = condition()
        except Exception:  # a widget that went away while it was read
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(interval)


class DevService:
    """The local Kestrum-compatible service (tools/dev-service) for one driver."""

    def __init__(self, *arguments):
        self.process = subprocess.Popen(
            ["node", os.path.join(SOURCE, "tools", "dev-service", "server.js"), *arguments],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.url = self.process.stdout.readline().strip()
        if not self.url.startswith("http://"):
            self.stop()
            raise Failure("the local service did not start")
        self.accounts = self.control("GET", "/info")["accounts"]

    def control(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.url + "/__control" + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as reply:
            return json.loads(reply.read() or b"null")

    def object(self, key):
        """The bytes stored under a key."""
        url = self.url + "/__control/object?" + urllib.parse.urlencode({"key": key})
        with urllib.request.urlopen(url, timeout=10) as reply:
            return reply.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.close()  # it ends when its input closes
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *failure):
        self.stop()


def start(argv, env=None, log=None):
    """Starts a program with the session's environment (plus `env`); its output goes to `log`."""
    environment = dict(os.environ)
    environment.update(env or {})
    output = open(log, "ab") if log else subprocess.DEVNULL
    return subprocess.Popen(argv, env=environment, stdin=subprocess.DEVNULL, stdout=output, stderr=output)


def stop(process, timeout=10):
    """SIGTERM, then SIGKILL after `timeout` s; the exit status."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    return process.returncode


def applications(name):
    return [app for app in tree.root.applications() if app.name == name]


def application(name, timeout=30.0):
    """The accessible application of that name (Qt: QCoreApplication::applicationName)."""
    return wait_for(lambda: next(iter(applications(name)), None), "the application " + name, timeout)


def _matcher(role, name, description, showing):
    def matches(candidate):
        try:
            return ((role is None or candidate.roleName == role) and
                    (name is None or candidate.name == name) and
                    (description is None or candidate.description == description) and
                    (not showing or candidate.showing))
        except Exception:  # gone while it was read
            return False
    return matches


def find(node, role=None, name=None, description=None, showing=True):
    """The first widget below `node` that matches, or None; one search, no retries."""
    return node.findChild(_matcher(role, name, description, showing), recursive=True, retry=False,
                          requireResult=False)


def find_all(node, role=None, name=None, description=None, showing=True):
    """Every widget below `node` that matches."""
    return node.findChildren(_matcher(role, name, description, showing), recursive=True)


def label_text(node, description):
    """The text of a label that the views describe for tests (a Qt label's text is its name)."""
    label = find(node, role="label", description=description)
    return label.name if label else None


def click(node):
    """A click in the middle of a widget. Qt tells AT-SPI where widgets lie in
    unscaled pixels: at QT_SCALE_FACTOR 1.25 or 2 the screen's are that many times more."""
    factor = float(os.environ.get("QT_SCALE_FACTOR") or 1)
    x, y = node.position
    width, height = node.size
    rawinput.click(round((x + width / 2) * factor), round((y + height / 2) * factor))


def type_into(field, text):
    """Types as a user does: a click puts the keyboard there (without a window
    manager the focus follows the pointer), then the keys, one by one."""
    click(field)
    time.sleep(0.1)
    # Select what is there, so that the typing replaces it.
    rawinput.keyCombo("<Control>a")
    rawinput.typeText(text)


def focus(field):
    """Puts the keyboard focus in `field` (not a pop-up menu: Qt gives them no way
    to take it). Without a window manager a window takes the keys once clicked: the
    click goes to the corner of its margin, where it presses nothing."""
    window = field
    while window.roleName not in ("dialog", "frame", "window"):
        window = window.parent
    x, y = window.position
    scale = float(os.environ.get("QT_SCALE_FACTOR", "1"))  # extents come in unscaled pixels
    rawinput.click(int((x + 3) * scale), int((y + 3) * scale))
    taken = field.grabFocus()
    wait_for(lambda: taken and field.focused, "the keyboard focus in %r" % field.name)


def keys(combo, focused=None):
    """Presses keys on the display ("Return", "<Shift>Tab"), as a user does; with
    `focused`, waits until the focus is there."""
    rawinput.keyCombo(combo)
    if focused is not None:
        wait_for(lambda: focused.focused, "the keyboard focus in %r after %s" % (focused.name, combo))


def press(button):
    """Presses a button through its accessible action, as a screen reader does."""
    button.doActionNamed("Press")


def is_active(node):
    return node.getState().contains(pyatspi.STATE_ACTIVE)


def screenshot(path):
    """A picture of the whole virtual screen."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["import", "-window", "root", path], check=True)


def desktop_calls():
    """What the fake tray host and notification service received, oldest first."""
    try:
        with open(os.environ["KESTRUM_DESKTOP_LOG"], encoding="utf-8") as log:
            return [json.loads(line) for line in log if line.strip()]
    except FileNotFoundError:
        return []


def report_failure(picture, log, program="kestrum-uploader"):
    """After a failure: a picture of the screen, and what the program wrote to `log` on standard error."""
    screenshot(picture)
    with open(log, errors="replace") as output:
        sys.stderr.write(program + " said:\n" + output.read())


def bus_call(name, path, interface, method, arguments=None, reply=None):
    """A method call on the session bus; its answer unpacked (`reply`: its type)."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    return bus.call_sync(name, path, interface, method, arguments, reply and GLib.VariantType(reply),
                         Gio.DBusCallFlags.NONE, 5000, None).unpack()


def notifications():
    """The notifications the fake service was asked to show, oldest first."""
    return [entry for entry in desktop_calls() if entry.get("method") == "Notify"]


def tray_property(item, name):
    """A property of the tray item (see tray_item())."""
    return bus_call(item[0], item[1], "org.freedesktop.DBus.Properties", "Get",
                    GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), "(v)")[0]


def tray_item():
    """(bus name, object path) of the tray item registered last, or None."""
    item = None
    for entry in desktop_calls():
        if entry.get("method") == "RegisterStatusNotifierItem":
            _, _, path = entry["item"].partition("/")
            item = entry["sender"], "/" + path
    return item


def stop_tray_host():
    """The fake tray host leaves (with the fake notification service): a desktop without a tray."""
    os.kill(bus_name_owner_pid("org.kde.StatusNotifierWatcher"), signal.SIGTERM)
    wait_for(lambda: bus_name_owner_pid("org.kde.StatusNotifierWatcher") is None, "the tray host to leave")


def bus_name_owner_pid(name):
    """The process that owns a name on the session bus, or None."""
    reply = subprocess.run(
        ["gdbus", "call", "--session", "-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus",
         "-m", "org.freedesktop.DBus.GetConnectionUnixProcessID", name],
        capture_output=True, text=True)
    if reply.returncode != 0:
        return None
    return int(reply.stdout.strip().strip("(),").split()[-1])


# ---- The session's keyring (gnome-keyring, with its own unlock prompt) ----

KEYRING_LOGIN = "/org/freedesktop/secrets/collection/login"


def lock_keyring():
    bus_call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
             GLib.Variant("(ao)", ([KEYRING_LOGIN],)), "(aoo)")


def keyring_locked():
    return bus_call("org.freedesktop.secrets", KEYRING_LOGIN, "org.freedesktop.DBus.Properties", "Get",
                    GLib.Variant("(ss)", ("org.freedesktop.Secret.Collection", "Locked")), "(v)")[0]


def unlock_prompt_buttons(name):
    """The named button of every unlock prompt the keyring shows (GTK's: its action is "click")."""
    return [button for prompter in applications("gcr-prompter")
            for button in find_all(prompter, role="push button", name=name)]


def tray_menu(item):
    """(menu path, {label: (id, enabled)}) of the tray item's menu (see tray_item())."""
    menu_path = tray_property(item, "Menu")
    _, layout = bus_call(item[0], menu_path, "com.canonical.dbusmenu", "GetLayout",
                         GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    entries = {}

    def walk(node):
        node_id, properties, children = node
        if "label" in properties:
            entries[properties["label"].replace("&", "")] = (node_id, properties.get("enabled", True))
        for child in children:
            walk(child)
    walk(layout)
    return menu_path, entries


def tray_menu_click(item, label):
    """Chooses an entry of the tray item's menu, as the tray host does."""
    menu_path, entries = tray_menu(item)
    check(label in entries, "the tray menu's %r, not in %s" % (label, sorted(entries)))
    bus_call(item[0], menu_path, "com.canonical.dbusmenu", "Event",
             GLib.Variant("(isvu)", (entries[label][0], "clicked", GLib.Variant("s", ""), 0)))
