#!/usr/bin/python3
"""Pictures of kestrum-uploader's views as a desktop shows them, inside
desktop_session.sh: the settings window's tabs and the file-manager help, the tray
panel uploading and paused, and the settings window's Uploads page on a desktop
without a tray. For review by eye; it checks only that each view appeared.

    pictures_drive.py PROGRAM KESTRUM_BENCH SCREENSHOT_FOLDER [SUFFIX]

SUFFIX names the run in the pictures' names (e.g. "dark@2x"). The session's
environment decides the rest: QT_SCALE_FACTOR, the session's look (light on GNOME
with Adwaita's icons, or KESTRUM_DESKTOP_LOOK=dark: KDE in Breeze Dark with the
bundled drawings), and KESTRUM_PICTURES_DESKTOP, which sets another
XDG_CURRENT_DESKTOP for the program (a desktop that Qt has no theme for: Qt's
generic theme, without an icon theme). tests/support/desktop/pictures.sh takes
every look at every scale.
"""
import os
import subprocess
import sys
import time

from gi.repository import Gio, GLib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support", "desktop"))
import desktop  # noqa: E402

program, bench, pictures = sys.argv[1], sys.argv[2], sys.argv[3]
suffix = sys.argv[4] if len(sys.argv) > 4 else "desktop"
NAME = "kestrum-uploader"
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def picture(what):
    time.sleep(0.3)  # what changed drawn on the screen
    path = os.path.join(pictures, "desktop-%s-%s.png" % (what, suffix))
    desktop.screenshot(path)
    # The root window is black around the windows: cut away, from a black edge
    # added first, so that a window's own border, as even as the screen's edge, stays.
    subprocess.run(["convert", path, "-bordercolor", "black", "-border", "1", "-trim", "+repage", path], check=True)


def call(name, path, interface, method, arguments=None):
    return bus.call_sync(name, path, interface, method, arguments, None, Gio.DBusCallFlags.NONE, 5000, None)


def start(service, *arguments):
    env = {"KESTRUM_SERVICE_SITE": service.url,
           "XDG_CURRENT_DESKTOP": os.environ.get("KESTRUM_PICTURES_DESKTOP") or os.environ["XDG_CURRENT_DESKTOP"]}
    log = os.path.join(os.environ["HOME"], "uploader.log")
    return desktop.start([program, *arguments], env=env, log=log)


def settings_tabs(app, prefix):
    window = desktop.wait_for(lambda: desktop.find(app, role="frame", name="Kestrum Uploader"), "the settings window")
    for tab in ("Account", "Conversion", "Help", "Uploads"):
        page = desktop.find(window, role="page tab", name=tab)
        if page is None:
            continue
        desktop.press(page)
        time.sleep(0.5)  # the page drawn: a picture, not a check
        picture("%s-%s" % (prefix, tab.lower()))
    return window


def main():
    with desktop.DevService() as service:
        accounts = service.accounts
        # The window, signed out, with the tray.
        first = start(service)
        try:
            app = desktop.application(NAME)
            window = desktop.wait_for(lambda: desktop.find(app, role="frame", name="Kestrum Uploader"),
                                      "the settings window")
            picture("settings-opened")
            settings_tabs(app, "settings")
            desktop.press(desktop.find(window, role="push button", name="File Manager Setup\u2026"))
            help_box = desktop.wait_for(lambda: desktop.find(app, name="Send to Kestrum from your file manager"),
                                        "the file-manager help")
            picture("file-manager-setup")
            desktop.press(desktop.find(help_box, role="push button", name="Close"))
        finally:
            desktop.stop(first)

        # A run that crawls, in the tray's panel, then paused.
        subprocess.run([bench, "sign-in", "--server", service.url, "--email", accounts["email"],
                        "--password", accounts["password"]], check=True, stdout=subprocess.DEVNULL)
        service.control("POST", "/faults", {"server": "storage", "method": "PUT", "path": "/kestrum/*",
                                             "actions": [{"rateBytesPerSec": 20000}]})
        samples = os.path.join(os.environ["HOME"], "samples")
        os.makedirs(samples, exist_ok=True)
        photo = os.path.join(samples, "a photo with a rather long name from the summer holiday.jpg")
        with open(photo, "wb") as out:
            out.write(os.urandom(400_000))
        subprocess.run([bench, "enqueue", "--new-folder", "Holiday pictures from the mountains and the sea", photo],
                       check=True, stdout=subprocess.DEVNULL)
        runner = start(service, "--background")
        try:
            app = desktop.application(NAME)
            item = desktop.wait_for(desktop.tray_item, "the tray item")
            call(item[0], item[1], "org.kde.StatusNotifierItem", "Activate", GLib.Variant("(ii)", (1200, 10)))
            desktop.wait_for(lambda: desktop.find(app, role="label", description="Upload speed"), "the speed",
                             timeout=60)
            picture("panel-uploading")
            desktop.press(desktop.find(app, role="push button", name="Pause"))
            desktop.wait_for(lambda: desktop.find(app, role="label", description="Upload status"), "the pause",
                             timeout=60)
            picture("panel-paused")
        finally:
            desktop.stop(runner)

        # No tray on this desktop: the settings window shows the uploads on a page.
        desktop.stop_tray_host()
        page = start(service)
        try:
            app = desktop.application(NAME)
            desktop.wait_for(lambda: desktop.find(app, role="page tab", name="Uploads"), "the Uploads tab")
            picture("no-tray-opened")
            settings_tabs(app, "no-tray")
        finally:
            desktop.stop(page)


if __name__ == "__main__":
    desktop.run(main, "pictures in " + pictures)
