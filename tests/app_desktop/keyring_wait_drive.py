#!/usr/bin/python3
"""kestrum-uploader launched in the background while the desktop's keyring is
locked, driven from outside inside desktop_session.sh: the keyring's own unlock
prompt is dismissed, and the job waits for it as a wait (the tray's attention
icon, "Upload paused", the panel saying why and what to do, no "No uploads right
now."); Try Again in the panel brings the prompt back, and the keyring unlocked
there lets the upload finish. Then, on a desktop without a tray, the same wait
opens the settings window on its Uploads tab.

    keyring_wait_drive.py PROGRAM KESTRUM_BENCH SCREENSHOT_FOLDER
"""
import contextlib
import os
import subprocess
import sys

from gi.repository import GLib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support", "desktop"))
import desktop  # noqa: E402
from desktop import bus_call as call, check, notifications  # noqa: E402

program, bench, pictures = sys.argv[1], sys.argv[2], sys.argv[3]
NAME = "kestrum-uploader"
KEYRING_PASSWORD = "kestrum-test"  # desktop_session.sh's


def prompt_button(name):
    """The keyring's unlock prompt and its button, once the prompt shows."""
    def found():
        for app in desktop.applications("gcr-prompter"):
            button = desktop.find(app, role="push button", name=name)
            if button is not None:
                return app, button
        return None
    return desktop.wait_for(found, "the keyring's unlock prompt", timeout=30)


def press_in_prompt(button):
    """The prompt is a GTK window: its buttons' action is "click"."""
    button.doActionNamed("click")


def notification(summary, timeout=20):
    return desktop.wait_for(lambda: next((n for n in notifications() if n["summary"] == summary), None),
                            "the notification " + summary, timeout=timeout)


def log_says(text):
    path = os.path.join(os.environ["XDG_DATA_HOME"], "kestrum-uploader", "Library", "Logs", "KestrumUploader.log")
    try:
        with open(path, errors="replace") as log:
            return text in log.read()
    except FileNotFoundError:
        return False


@contextlib.contextmanager
def waiting_for_keyring(service, log, name, folder):
    """A job into `folder`, the keyring locked, kestrum-uploader launched in the
    background and its unlock prompt dismissed: the job waits for the keyring."""
    samples = os.path.join(os.environ["HOME"], "samples")
    os.makedirs(samples, exist_ok=True)
    photo = os.path.join(samples, name)
    with open(photo, "wb") as out:
        out.write(os.urandom(100_000))
    subprocess.run([bench, "enqueue", "--new-folder", folder, photo], check=True, stdout=subprocess.DEVNULL)
    desktop.lock_keyring()
    runner = desktop.start([program, "--background"], env={"KESTRUM_SERVICE_SITE": service.url}, log=log)
    try:
        press_in_prompt(prompt_button("Cancel")[1])
        desktop.wait_for(lambda: log_says(" waits for the keyring to be unlocked"), "the job to wait for the keyring")
        yield runner
    except Exception:
        desktop.report_failure(os.path.join(pictures, "desktop-keyring-wait-failure.png"), log)
        raise
    finally:
        desktop.stop(runner)


def main():
    with desktop.DevService() as service:
        accounts = service.accounts
        subprocess.run([bench, "sign-in", "--server", service.url, "--email", accounts["email"],
                        "--password", accounts["password"]], check=True, stdout=subprocess.DEVNULL)
        log = os.path.join(os.environ["HOME"], "uploader.log")
        with waiting_for_keyring(service, log, "keyring photo.jpg", "Keyring test"):
            with_tray()
        desktop.stop_tray_host()
        with waiting_for_keyring(service, log, "no tray photo.jpg", "No tray test"):
            without_tray()


def with_tray():
    item = desktop.wait_for(desktop.tray_item, "the tray item")
    desktop.wait_for(lambda: desktop.tray_property(item, "IconName") == "kestrum-uploader-attention",
                     "the attention icon, not %r" % desktop.tray_property(item, "IconName"))
    paused = notification("Upload paused")
    check(paused["body"] == "Unlock your keyring to finish this upload.",
          "the notification's text, not %r" % paused["body"])

    call(item[0], item[1], "org.kde.StatusNotifierItem", "Activate", GLib.Variant("(ii)", (1200, 10)))
    uploader = desktop.application(NAME)
    headline = desktop.wait_for(lambda: desktop.find(uploader, role="label", description="Keyring wait"),
                                "the panel's keyring wait")
    check(headline.name == "Waiting for your keyring", "the panel's headline, not %r" % headline.name)
    reason = desktop.label_text(uploader, "Keyring wait reason")
    check(reason is not None and reason.startswith("Unlock your keyring to finish this upload."),
          "the panel's reason, not %r" % reason)
    check(desktop.find(uploader, role="label", description="Upload status") is None,
          "no status beside the wait, not %r" % desktop.label_text(uploader, "Upload status"))
    waiting = desktop.label_text(uploader, "Waiting uploads")
    check(waiting == "1 upload waiting", "the waiting count, not %r" % waiting)
    desktop.screenshot(os.path.join(pictures, "desktop-tray-keyring-wait.png"))

    # Try Again brings the prompt back; unlocked there, the upload goes on.
    desktop.press(desktop.find(uploader, role="push button", name="Try Again"))
    prompt, unlock = prompt_button("Unlock")
    desktop.type_into(desktop.find(prompt, role="password text"), KEYRING_PASSWORD)
    press_in_prompt(unlock)
    done = notification("Upload complete", timeout=60)
    check(done["body"].startswith("Uploaded 1 item to Keyring test"), "the notification's text, not %r" % done["body"])
    check(not desktop.keyring_locked(), "the keyring unlocked")


def without_tray():
    # The user opens the application: the running one shows its window.
    again = subprocess.run([program], stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    check(again.returncode == 0, "the second launch ended with %s: %s" % (again.returncode, again.stderr))
    uploader = desktop.application(NAME)
    window = desktop.wait_for(lambda: desktop.find(uploader, role="frame", name="Kestrum Uploader"),
                              "the settings window")
    check(desktop.find(window, role="page tab", name="Uploads") is not None, "the Uploads tab on a desktop without a tray")
    # Only the current tab's page shows.
    waiting = desktop.label_text(window, "Waiting uploads")
    check(waiting == "1 upload waiting", "the window opened on Uploads, showing %r" % waiting)
    headline = desktop.label_text(window, "Keyring wait")
    check(headline == "Waiting for your keyring", "the page's keyring wait, not %r" % headline)
    desktop.screenshot(os.path.join(pictures, "desktop-no-tray-keyring-wait.png"))


if __name__ == "__main__":
    try:
        main()
    except desktop.Failure as failure:
        print("FAILED: " + str(failure), file=sys.stderr)
        sys.exit(1)
    print("kestrum-uploader: a locked keyring's wait shows in the tray, the panel and the window without a tray")
