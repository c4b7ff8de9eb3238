#!/usr/bin/python3
"""A stand-in for the desktop's notification service on the test's session bus.

Owns org.freedesktop.Notifications and writes each call it receives as one JSON
line to the file named by its first argument, so a test can read what was shown.
The second argument, when given, is the comma-separated list of capabilities it
announces ("body" otherwise).
"""
import json
import signal
import sys

from gi.repository import Gio, GLib

INTERFACE = """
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
  </interface>
</node>
"""

log_path = sys.argv[1]
capabilities = sys.argv[2].split(",") if len(sys.argv) > 2 else ["body"]
next_id = 0


def record(entry):
    with open(log_path, "a", encoding="utf-8") as log:
        log.write(json.dumps(entry) + "\n")


def on_call(connection, sender, path, interface, method, parameters, invocation):
    global next_id
    if method == "Notify":
        app_name, replaces_id, icon, summary, body, actions, hints, timeout = parameters.unpack()
        next_id += 1
        record({"method": "Notify", "sender": sender, "app_name": app_name, "replaces_id": replaces_id,
                "app_icon": icon, "summary": summary, "body": body, "actions": actions,
                "hints": hints, "expire_timeout": timeout})
        invocation.return_value(GLib.Variant("(u)", (next_id,)))
    elif method == "CloseNotification":
        record({"method": method})
        invocation.return_value(None)
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (capabilities,)))
    else:
        invocation.return_value(GLib.Variant("(ssss)", ("fake", "kestrum-tests", "1", "1.2")))


def on_bus(connection, name):
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    connection.register_object("/org/freedesktop/Notifications", node.interfaces[0], on_call, None, None)


loop = GLib.MainLoop()
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE,
                 on_bus, None, lambda *args: loop.quit())
loop.run()
