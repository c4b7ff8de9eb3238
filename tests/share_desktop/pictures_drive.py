#!/usr/bin/python3
"""Pictures of kestrum-share's phases as a desktop shows them, inside
desktop_session.sh: the sign-in pane, the ready pane (also with the keyboard's
focus on a check box, and with the account and folder menus open), an upload under
way (storage slowed by the local service) and its end. For review by eye; it checks
only that each phase appeared.

    pictures_drive.py PROGRAM SCREENSHOT_FOLDER [SUFFIX]

SUFFIX names the run in the pictures' names (e.g. "dark@2x"); the session's
environment decides the look and QT_SCALE_FACTOR (see
tests/support/desktop/pictures.sh, which takes every look at every scale).
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support", "desktop"))
import desktop  # noqa: E402
import share_drive  # noqa: E402

program, pictures = sys.argv[1], sys.argv[2]
suffix = sys.argv[3] if len(sys.argv) > 3 else "desktop"


def picture(what):
    time.sleep(0.3)  # what changed drawn on the screen
    path = os.path.join(pictures, "share-desktop-%s-%s.png" % (what, suffix))
    desktop.screenshot(path)
    # The root window is black around the windows: cut away, from a black edge
    # added first, so that a window's own border, as even as the screen's edge, stays.
    subprocess.run(["convert", path, "-bordercolor", "black", "-border", "1", "-trim", "+repage", path], check=True)


def menus_and_focus(sheet, picker):
    """The focus moved by the keyboard onto a check box; the account and folder menus open."""
    desktop.focus(share_drive.showing(sheet, "push button", "Reload folders"))
    desktop.keys("Tab", focused=share_drive.showing(sheet, "check box", "Put them in a new folder inside it"))
    picture("ready-focus")
    desktop.keys("<Shift>Tab", focused=share_drive.showing(sheet, "push button", "Reload folders"))
    desktop.keys("<Shift>Tab", focused=picker)
    account = share_drive.showing(sheet, "push button", "Account")
    desktop.keys("<Shift>Tab", focused=account)
    desktop.keys("Return")
    desktop.wait_for(lambda: share_drive.is_pressed(account), "the account menu")
    picture("account-menu")
    desktop.keys("Escape")
    desktop.wait_for(lambda: not share_drive.is_pressed(account), "the account menu to close")
    desktop.press(picker)
    desktop.wait_for(lambda: share_drive.showing(picker, "list item", "Documents"), "the folder menu")
    picture("folder-menu")
    desktop.keys("Escape")


def main():
    home = os.environ["HOME"]
    photos = share_drive.make_files(os.path.join(home, "Outbox"), ["beach.jpg", "harbour.jpg", "notes.bin"])
    # Large enough to take a few seconds at the slowed rate.
    with open(photos["notes.bin"], "wb") as out:
        out.write(os.urandom(300_000))
    with desktop.DevService() as service:
        share_drive.write_settings(service)
        with share_drive.Share(program, list(photos.values()), pictures, "pictures") as share:
            app, sheet = share_drive.application(share.process)
            desktop.wait_for(lambda: share_drive.showing(sheet, "label", "Sign in to Kestrum"), "the sign-in pane")
            picture("sign-in")
            share_drive.sign_in(sheet, service)
            picker = share_drive.wait_ready(sheet)
            share_drive.choose(picker, "Photos")
            picture("ready")
            menus_and_focus(sheet, picker)
            service.control("POST", "/faults", {"server": "storage", "method": "PUT", "path": "/kestrum/*",
                                                 "action": {"rateBytesPerSec": 60000}, "times": 10})
            result = share_drive.watch_labels(sheet, "Result")
            share_drive.upload(sheet)
            desktop.wait_for(lambda: share_drive.showing(sheet, "label", description="Transfer"), "the upload",
                             timeout=60)
            time.sleep(1.5)  # some of it sent
            picture("uploading")
            desktop.wait_for(result, "the result", timeout=120)
            picture("done")
            share.ended()


if __name__ == "__main__":
    desktop.run(main, "pictures in " + pictures)
