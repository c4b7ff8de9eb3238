#!/usr/bin/python3
"""kestrum-uploader launched in the background as the share program launches it,
driven from outside inside desktop_session.sh: a job handed to the queue is
uploaded to the local service with no window shown; the tray item registers with
the icon of the run; a second launch starts no second runner; Pause and Resume in
the tray's menu stop and continue the upload; the notification arrives; the
program quits about 6 s after the queue is empty.

    tray_drive.py PROGRAM KESTRUM_BENCH SCREENSHOT_FOLDER
"""
import os
import subprocess
import sys
import time

from gi.repository import GLib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support", "desktop"))
import desktop  # noqa: E402
from desktop import bus_call as call, check, notifications, tray_property as item_property  # noqa: E402

program, bench, pictures = sys.argv[1], sys.argv[2], sys.argv[3]
NAME = "kestrum-uploader"


def queued_jobs():
    queue = os.path.join(os.environ["XDG_DATA_HOME"], "kestrum-uploader", "Library", "Caches", "UploadQueue")
    return os.listdir(queue) if os.path.isdir(queue) else []


def main():
    with desktop.DevService() as service:
        accounts = service.accounts
        subprocess.run([bench, "sign-in", "--server", service.url, "--email", accounts["email"],
                        "--password", accounts["password"]], check=True, stdout=subprocess.DEVNULL)
        # The first storage PUT crawls, so that the upload can be paused.
        service.control("POST", "/faults", {"server": "storage", "method": "PUT", "path": "/kestrum/*",
                                             "actions": [{"rateBytesPerSec": 20000}]})
        samples = os.path.join(os.environ["HOME"], "samples")
        os.makedirs(samples)
        photo = os.path.join(samples, "tray photo.jpg")
        with open(photo, "wb") as out:
            out.write(os.urandom(400_000))
        subprocess.run([bench, "enqueue", "--new-folder", "Tray test", photo], check=True, stdout=subprocess.DEVNULL)
        check(len(queued_jobs()) == 1, "one job in the queue")

        log = os.path.join(os.environ["HOME"], "uploader.log")
        first = desktop.start([program, "--background"], env={"KESTRUM_SERVICE_SITE": service.url}, log=log)
        try:
            drive(service, first)
        except Exception:
            desktop.report_failure(os.path.join(pictures, "desktop-tray-failure.png"), log)
            raise
        finally:
            desktop.stop(first)


def drive(service, first):
    item = desktop.wait_for(desktop.tray_item, "the tray item to register")
    check(desktop.bus_name_owner_pid(item[0]) == first.pid, "the tray item is the program's")
    desktop.wait_for(lambda: item_property(item, "IconName") == "kestrum-uploader-uploading",
                     "the uploading icon, not %r" % item_property(item, "IconName"))

    # The panel, opened from the tray while the file uploads.
    call(item[0], item[1], "org.kde.StatusNotifierItem", "Activate", GLib.Variant("(ii)", (1200, 10)))
    app = desktop.application(NAME)
    check(desktop.find(app, role="page tab", name="Account") is None, "no settings window at a background launch")
    desktop.wait_for(lambda: desktop.find(app, role="label", description="Current upload"), "the panel")
    # The job names the folder it makes once it is made: until then, where it is made.
    desktop.wait_for(lambda: desktop.find(app, role="label", description="Current upload").name == "Uploading to Tray test",
                     "the panel's destination to read 'Uploading to Tray test'")
    desktop.screenshot(os.path.join(pictures, "desktop-tray-panel.png"))

    # Launched again as the share program would: handed over, no second runner.
    second = subprocess.run([program, "--background"], stdin=subprocess.DEVNULL, capture_output=True,
                            text=True, timeout=60)
    check(second.returncode == 0, "the second launch ended with %s: %s" % (second.returncode, second.stderr))
    check(first.poll() is None, "the first one still runs")
    check(len(desktop.applications(NAME)) == 1, "one kestrum-uploader on the accessibility bus")

    # Pause from the tray's menu: the upload stops and the job stays queued.
    desktop.tray_menu_click(item, "Pause")
    desktop.wait_for(lambda: desktop.tray_menu(item)[1].get("Resume"), "Resume in the tray menu")
    desktop.wait_for(lambda: item_property(item, "IconName") != "kestrum-uploader-uploading",
                     "the run to stop")
    check(len(queued_jobs()) == 1, "the paused job stays queued")
    check(not service.control("GET", "/entries")["entries"], "nothing uploaded while paused")
    time.sleep(7)
    check(first.poll() is None, "a paused application with a job waiting does not quit")

    desktop.tray_menu_click(item, "Resume")
    done = desktop.wait_for(lambda: next((n for n in notifications() if n["summary"] == "Upload complete"), None),
                            "the notification", timeout=60)
    noticed = time.monotonic()
    check(done["app_name"] == "Kestrum Uploader", "the notification's sender, not %r" % done["app_name"])
    check(done["body"].startswith("Uploaded 1 item to Tray test"), "the notification's text, not %r" % done["body"])
    entries = service.control("GET", "/entries")["entries"]
    check([entry["name"] for entry in entries] == ["tray photo.jpg"], "the uploaded file, not %r" % entries)
    check(not queued_jobs(), "the job left the queue")

    status = first.wait(30)
    waited = time.monotonic() - noticed
    check(status == 0, "kestrum-uploader ended with status %s" % status)
    check(4.0 <= waited <= 15.0, "quit about 6 s after the queue emptied, not %.1f s" % waited)


if __name__ == "__main__":
    try:
        main()
    except desktop.Failure as failure:
        print("FAILED: " + str(failure), file=sys.stderr)
        sys.exit(1)
    print("kestrum-uploader: background upload, tray item, pause and resume, notification and quit work")
