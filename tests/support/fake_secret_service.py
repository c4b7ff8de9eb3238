#!/usr/bin/python3
"""A stand-in for the desktop's keyring (the Secret Service) on the test's session bus.

    fake_secret_service.py FOLDER [--locked] [--prompt dismissed|silent] [--hold METHOD]

Owns org.freedesktop.secrets with one collection, "login", behind the alias
"default", and plain (unencrypted) sessions. Each item it holds is written to
FOLDER/items.json after every change. --locked: the collection and its items are
locked, and Unlock unlocks nothing (as when the user dismisses the prompt); an item
can be seeded through FOLDER/seed.json ([{"attributes": {...}, "secret": "..."}]).
The file FOLDER/unlock unlocks them, as the user does in another program.
--prompt: Unlock answers with an unlock prompt instead: "dismissed" completes it as
dismissed once it is shown; "silent" never completes it, not even after Dismiss (a
keyring whose prompt waits behind others). "prompting" and "dismissed" are written
to FOLDER/events as the client calls Prompt and Dismiss.
--hold METHOD: the answer to METHOD is held back until the file FOLDER/release
appears (or a minute passes); "holding METHOD" is written to FOLDER/events once it
holds, "released METHOD" once it answers.
"""
import json
import os
import signal
import sys
import time

from gi.repository import Gio, GLib

SERVICE = """
<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="v" direction="out"/><arg type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg type="a{ss}" direction="in"/><arg type="ao" direction="out"/><arg type="ao" direction="out"/>
    </method>
    <method name="Unlock">
      <arg type="ao" direction="in"/><arg type="ao" direction="out"/><arg type="o" direction="out"/>
    </method>
    <method name="Lock">
      <arg type="ao" direction="in"/><arg type="ao" direction="out"/><arg type="o" direction="out"/>
    </method>
    <method name="GetSecrets">
      <arg type="ao" direction="in"/><arg type="o" direction="in"/><arg type="a{o(oayays)}" direction="out"/>
    </method>
    <method name="ReadAlias">
      <arg type="s" direction="in"/><arg type="o" direction="out"/>
    </method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
</node>
"""

COLLECTION = """
<node>
  <interface name="org.freedesktop.Secret.Collection">
    <method name="CreateItem">
      <arg type="a{sv}" direction="in"/><arg type="(oayays)" direction="in"/><arg type="b" direction="in"/>
      <arg type="o" direction="out"/><arg type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg type="a{ss}" direction="in"/><arg type="ao" direction="out"/>
    </method>
    <method name="Delete"><arg type="o" direction="out"/></method>
    <property name="Items" type="ao" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Locked" type="b" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
</node>
"""

PROMPT = """
<node>
  <interface name="org.freedesktop.Secret.Prompt">
    <method name="Prompt"><arg type="s" direction="in"/></method>
    <method name="Dismiss"/>
    <signal name="Completed"><arg type="b"/><arg type="v"/></signal>
  </interface>
</node>
"""

ITEM = """
<node>
  <interface name="org.freedesktop.Secret.Item">
    <method name="Delete"><arg type="o" direction="out"/></method>
    <method name="GetSecret">
      <arg type="o" direction="in"/><arg type="(oayays)" direction="out"/>
    </method>
    <method name="SetSecret"><arg type="(oayays)" direction="in"/></method>
    <property name="Locked" type="b" access="read"/>
    <property name="Attributes" type="a{ss}" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
</node>
"""

ROOT = "/org/freedesktop/secrets"
COLLECTION_PATH = ROOT + "/collection/login"
SESSION_PATH = ROOT + "/session/s1"

folder = sys.argv[1]
locked = "--locked" in sys.argv
hold = sys.argv[sys.argv.index("--hold") + 1] if "--hold" in sys.argv else None
prompt_mode = sys.argv[sys.argv.index("--prompt") + 1] if "--prompt" in sys.argv else None

connection = None
items = {}  # path -> {"attributes": {...}, "label": str, "secret": bytes, "registration": id}
next_item = 0
next_prompt = 0


def event(text):
    with open(os.path.join(folder, "events"), "a", encoding="utf-8") as log:
        log.write(text + "\n")


def save_items():
    listed = [{"attributes": item["attributes"], "label": item["label"],
               "secret": item["secret"].decode("utf-8", "replace")} for item in items.values()]
    path = os.path.join(folder, "items.json")
    with open(path + ".tmp", "w", encoding="utf-8") as out:
        json.dump(listed, out)
    os.replace(path + ".tmp", path)


def matching(attributes):
    return [path for path, item in items.items()
            if all(item["attributes"].get(key) == value for key, value in attributes.items())]


def add_item(attributes, label, secret):
    global next_item
    next_item += 1
    path = "%s/%d" % (COLLECTION_PATH, next_item)
    node = Gio.DBusNodeInfo.new_for_xml(ITEM)
    registration = connection.register_object(path, node.interfaces[0], on_item_call, on_item_property, None)
    items[path] = {"attributes": dict(attributes), "label": label, "secret": secret,
                   "registration": registration}
    save_items()
    return path


def remove_item(path):
    item = items.pop(path, None)
    if item is not None:
        connection.unregister_object(item["registration"])
        save_items()


def secret_struct(path):
    return (SESSION_PATH, b"", items[path]["secret"], "text/plain")


def answer(method, invocation, value):
    """Answers now, or once released when this method is the held one."""
    if method != hold:
        invocation.return_value(value)
        return
    event("holding " + method)
    release = os.path.join(folder, "release")
    started = time.monotonic()

    def check():
        if os.path.exists(release) or time.monotonic() - started > 60:
            invocation.return_value(value)
            event("released " + method)
            return False
        return True

    GLib.timeout_add(20, check)


def on_service_call(conn, sender, path, interface, method, parameters, invocation):
    if method == "OpenSession":
        algorithm, _ = parameters.unpack()
        if algorithm != "plain":
            invocation.return_dbus_error("org.freedesktop.DBus.Error.NotSupported", "Only plain sessions here.")
            return
        answer(method, invocation, GLib.Variant("(vo)", (GLib.Variant("s", ""), SESSION_PATH)))
    elif method == "SearchItems":
        (attributes,) = parameters.unpack()
        found = matching(attributes)
        value = GLib.Variant("(aoao)", ([], found) if locked else (found, []))
        answer(method, invocation, value)
    elif method == "Unlock":
        (objects,) = parameters.unpack()
        if locked and prompt_mode:
            answer(method, invocation, GLib.Variant("(aoo)", ([], new_prompt())))
        else:
            # Nothing unlocks while locked: the user dismissed the prompt.
            answer(method, invocation, GLib.Variant("(aoo)", ([] if locked else objects, "/")))
    elif method == "Lock":
        (objects,) = parameters.unpack()
        answer(method, invocation, GLib.Variant("(aoo)", (objects, "/")))
    elif method == "GetSecrets":
        paths, _ = parameters.unpack()
        secrets = {} if locked else {path: secret_struct(path) for path in paths if path in items}
        answer(method, invocation, GLib.Variant("(a{o(oayays)})", (secrets,)))
    elif method == "ReadAlias":
        answer(method, invocation, GLib.Variant("(o)", (COLLECTION_PATH,)))
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def new_prompt():
    global next_prompt
    next_prompt += 1
    path = "%s/prompt/p%d" % (ROOT, next_prompt)
    connection.register_object(path, Gio.DBusNodeInfo.new_for_xml(PROMPT).interfaces[0], on_prompt_call, None, None)
    return path


def complete_dismissed(path):
    connection.emit_signal(None, path, "org.freedesktop.Secret.Prompt", "Completed",
                           GLib.Variant("(bv)", (True, GLib.Variant("ao", []))))
    return False


def on_prompt_call(conn, sender, path, interface, method, parameters, invocation):
    invocation.return_value(None)
    event("prompting" if method == "Prompt" else "dismissed")
    if prompt_mode == "dismissed":
        GLib.idle_add(complete_dismissed, path)


def check_unlock():
    global locked
    if locked and os.path.exists(os.path.join(folder, "unlock")):
        locked = False
        event("unlocked")
    return True


def on_service_property(conn, sender, path, interface, name):
    return GLib.Variant("ao", [COLLECTION_PATH])


def on_collection_call(conn, sender, path, interface, method, parameters, invocation):
    if method == "CreateItem":
        properties, secret, replace = parameters.unpack()
        attributes = properties.get("org.freedesktop.Secret.Item.Attributes", {})
        label = properties.get("org.freedesktop.Secret.Item.Label", "")
        if replace:
            for existing in matching(attributes):
                if items[existing]["attributes"] == attributes:
                    remove_item(existing)
        created = add_item(attributes, label, bytes(secret[2]))
        answer(method, invocation, GLib.Variant("(oo)", (created, "/")))
    elif method == "SearchItems":
        (attributes,) = parameters.unpack()
        answer(method, invocation, GLib.Variant("(ao)", (matching(attributes),)))
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.NotSupported", method)


def on_collection_property(conn, sender, path, interface, name):
    return {
        "Items": GLib.Variant("ao", list(items)),
        "Label": GLib.Variant("s", "Login"),
        "Locked": GLib.Variant("b", locked),
        "Created": GLib.Variant("t", 0),
        "Modified": GLib.Variant("t", 0),
    }[name]


def on_item_call(conn, sender, path, interface, method, parameters, invocation):
    if path not in items:
        invocation.return_dbus_error("org.freedesktop.Secret.Error.NoSuchObject", path)
    elif method == "Delete":
        remove_item(path)
        answer(method, invocation, GLib.Variant("(o)", ("/",)))
    elif method == "GetSecret":
        if locked:
            invocation.return_dbus_error("org.freedesktop.Secret.Error.IsLocked", "The item is locked.")
            return
        answer(method, invocation, GLib.Variant("((oayays))", (secret_struct(path),)))
    elif method == "SetSecret":
        (secret,) = parameters.unpack()
        items[path]["secret"] = bytes(secret[2])
        save_items()
        answer(method, invocation, None)


def on_item_property(conn, sender, path, interface, name):
    item = items[path]
    return {
        "Locked": GLib.Variant("b", locked),
        "Attributes": GLib.Variant("a{ss}", item["attributes"]),
        "Label": GLib.Variant("s", item["label"]),
        "Created": GLib.Variant("t", 0),
        "Modified": GLib.Variant("t", 0),
    }[name]


def on_bus(conn, name):
    global connection
    connection = conn
    conn.register_object(ROOT, Gio.DBusNodeInfo.new_for_xml(SERVICE).interfaces[0], on_service_call,
                         on_service_property, None)
    # The collection answers at its alias too, as clients call it there.
    for path in (COLLECTION_PATH, ROOT + "/aliases/default"):
        conn.register_object(path, Gio.DBusNodeInfo.new_for_xml(COLLECTION).interfaces[0],
                             on_collection_call, on_collection_property, None)
    seed = os.path.join(folder, "seed.json")
    if os.path.exists(seed):
        with open(seed, encoding="utf-8") as seeded:
            for item in json.load(seeded):
                add_item(item["attributes"], "seeded", item["secret"].encode("utf-8"))
    save_items()


def on_name(conn, name):
    GLib.timeout_add(20, check_unlock)
    event("ready")


loop = GLib.MainLoop()
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.secrets", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, lambda *args: loop.quit())
loop.run()
