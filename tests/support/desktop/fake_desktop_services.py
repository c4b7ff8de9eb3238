#!/usr/bin/python3
"""Stand-ins for the desktop's tray host and notification service on the test's
session bus.

Owns org.kde.StatusNotifierWatcher (it takes every item that registers and says
that a tray host is there, which Qt asks before it shows a tray icon) and
org.freedesktop.Notifications. Writes each call it receives, and each owner that
leaves the bus, as one JSON line to the file named by its first argument, so that
a test can read what the tray and the notifications received.
"""
import json
import signal
import sys

from gi.repository import Gio, GLib

WATCHER = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

NOTIFICATIONS = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""

log_path = sys.argv[1]
items = []  # "<bus name><object path>" of the registered tray items
watches = {}  # bus name -> name-watch id
next_notification = 0


def record(entry):
    with open(log_path, "a", encoding="utf-8") as log:
        log.write(json.dumps(entry) + "\n")


def plain(variant_dict):
    # Hints hold variants; keep what JSON can hold.
    out = {}
    for key, value in variant_dict.items():
        out[key] = value if isinstance(value, (str, int, float, bool, list)) else repr(value)
    return out


def owner_left(connection, name):
    global items
    gone = [item for item in items if item.startswith(name + "/") or item == name]
    items = [item for item in items if item not in gone]
    for item in gone:
        connection.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                               "StatusNotifierItemUnregistered", GLib.Variant("(s)", (item,)))
    record({"event": "owner-left", "name": name, "items": gone})
    Gio.bus_unwatch_name(watches.pop(name))


def on_watcher_call(connection, sender, path, interface, method, parameters, invocation):
    if method == "RegisterStatusNotifierItem":
        (service,) = parameters.unpack()
        # An item names its object path (the sender is its bus name) or its bus name.
        item = sender + service if service.startswith("/") else service + "/StatusNotifierItem"
        if item not in items:
            items.append(item)
        if sender not in watches:
            watches[sender] = Gio.bus_watch_name_on_connection(
                connection, sender, Gio.BusNameWatcherFlags.NONE, None, owner_left)
        record({"method": method, "sender": sender, "service": service, "item": item})
        invocation.return_value(None)
        connection.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                               "StatusNotifierItemRegistered", GLib.Variant("(s)", (item,)))
    else:
        record({"method": method, "sender": sender})
        invocation.return_value(None)


def on_watcher_property(connection, sender, path, interface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def on_notifications_call(connection, sender, path, interface, method, parameters, invocation):
    global next_notification
    if method == "Notify":
        app_name, replaces_id, icon, summary, body, actions, hints, timeout = parameters.unpack()
        next_notification += 1
        record({"method": "Notify", "sender": sender, "app_name": app_name, "replaces_id": replaces_id,
                "app_icon": icon, "summary": summary, "body": body, "actions": actions,
                "hints": plain(hints), "expire_timeout": timeout, "id": next_notification})
        invocation.return_value(GLib.Variant("(u)", (next_notification,)))
    elif method == "CloseNotification":
        record({"method": method, "sender": sender, "id": parameters.unpack()[0]})
        invocation.return_value(None)
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body", "actions", "icon-static"],)))
    else:
        invocation.return_value(GLib.Variant("(ssss)", ("fake", "kestrum-tests", "1", "1.2")))


def register(xml, path, on_call, on_property=None):
    def on_bus(connection, name):
        node = Gio.DBusNodeInfo.new_for_xml(xml)
        connection.register_object(path, node.interfaces[0], on_call, on_property, None)
    return on_bus


def name_acquired(connection, name):
    record({"event": "owns", "name": name})


loop = GLib.MainLoop()
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, loop.quit)
for bus_name, xml, path, on_call, on_property in (
        ("org.kde.StatusNotifierWatcher", WATCHER, "/StatusNotifierWatcher", on_watcher_call, on_watcher_property),
        ("org.freedesktop.Notifications", NOTIFICATIONS, "/org/freedesktop/Notifications",
         on_notifications_call, None)):
    Gio.bus_own_name(Gio.BusType.SESSION, bus_name, Gio.BusNameOwnerFlags.NONE,
                     register(xml, path, on_call, on_property), name_acquired, lambda *args: loop.quit())
loop.run()
