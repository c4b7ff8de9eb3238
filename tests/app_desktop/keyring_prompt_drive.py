#!/usr/bin/python3
"""However a program stops waiting for the keyring's unlock prompt, the keyring's
daemon (gnome-keyring, with its own prompt) goes on running, driven from outside
inside desktop_session.sh: Cancel in the share sheet, SIGTERM of kestrum-share,
and SIGTERM and Quit of kestrum-uploader, each while its prompt is up. The prompt
stays on screen for the user, and unlocking there still unlocks the keyring.

    keyring_prompt_drive.py SHARE_PROGRAM KESTRUM_BENCH
"""
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support", "desktop"))
import desktop  # noqa: E402
from desktop import check  # noqa: E402

share, bench = sys.argv[1], sys.argv[2]
uploader = os.path.join(os.path.dirname(share), "kestrum-uploader")
KEYRING_PASSWORD = "kestrum-test"  # desktop_session.sh's
LOG = os.path.join(os.environ["HOME"], "programs.log")


def prompt_shown():
    return desktop.wait_for(lambda: desktop.unlock_prompt_buttons("Cancel"), "the keyring's unlock prompt",
                            timeout=30)


def sheet_cancelled(process):
    app = desktop.wait_for(lambda: next((a for a in desktop.applications("kestrum-share")
                                         if a.get_process_id() == process.pid), None), "kestrum-share")
    desktop.press(desktop.wait_for(lambda: desktop.find(app, role="push button", name="Cancel"), "Cancel"))
    return 1


def terminated(process):
    process.send_signal(signal.SIGTERM)
    return 128 + signal.SIGTERM


def quit_from_the_tray(process):
    def own_item():
        item = desktop.tray_item()
        return item if item and desktop.bus_name_owner_pid(item[0]) == process.pid else None
    desktop.tray_menu_click(desktop.wait_for(own_item, "kestrum-uploader's tray item"), "Quit")
    return 0


def a_queued_job():
    photo = os.path.join(os.environ["HOME"], "photo.jpg")
    with open(photo, "wb") as out:
        out.write(os.urandom(10_000))
    subprocess.run([bench, "enqueue", photo], check=True, stdout=subprocess.DEVNULL)


def main():
    with desktop.DevService() as service:
        subprocess.run([bench, "sign-in", "--server", service.url, "--email", service.accounts["email"],
                        "--password", service.accounts["password"]], check=True, stdout=subprocess.DEVNULL)
        a_queued_job()
        daemon = desktop.bus_name_owner_pid("org.freedesktop.secrets")
        cases = [
            ("Cancel in the sheet", [share, os.path.join(os.environ["HOME"], "photo.jpg")], sheet_cancelled),
            ("SIGTERM of kestrum-share", [share, os.path.join(os.environ["HOME"], "photo.jpg")], terminated),
            ("SIGTERM of kestrum-uploader", [uploader, "--background"], terminated),
            ("Quit of kestrum-uploader", [uploader, "--background"], quit_from_the_tray),
        ]
        for name, argv, end in cases:
            desktop.lock_keyring()
            process = desktop.start(argv, env={"KESTRUM_SERVICE_SITE": service.url}, log=LOG)
            try:
                prompt_shown()
                expected = end(process)
                status = process.wait(30)
            except Exception:
                desktop.report_failure(os.path.join(os.environ["HOME"], "failure.png"), LOG, os.path.basename(argv[0]))
                raise
            finally:
                desktop.stop(process)
            check(status == expected, "%s: the program ended with %s, not %s" % (name, status, expected))
            check(desktop.bus_name_owner_pid("org.freedesktop.secrets") == daemon,
                  "%s: the keyring's daemon still runs" % name)
            check(desktop.keyring_locked(), "%s: the keyring answers, still locked" % name)
            # The prompt is the user's now: it stays until they answer it.
            buttons = desktop.unlock_prompt_buttons("Cancel")
            check(buttons, "%s: the prompt stays for the user" % name)
            if name != cases[-1][0]:
                for button in buttons:
                    button.doActionNamed("click")
                desktop.wait_for(lambda: not desktop.unlock_prompt_buttons("Cancel"), "the prompt to go")
                check(desktop.bus_name_owner_pid("org.freedesktop.secrets") == daemon,
                      "%s: the keyring's daemon runs after the prompt's Cancel" % name)
        # The last one left behind still unlocks the keyring for whoever asks next.
        prompter = desktop.applications("gcr-prompter")[0]
        desktop.type_into(desktop.find(prompter, role="password text"), KEYRING_PASSWORD)
        desktop.unlock_prompt_buttons("Unlock")[0].doActionNamed("click")
        desktop.wait_for(lambda: not desktop.keyring_locked(), "the keyring unlocked from the prompt left behind")
        check(desktop.bus_name_owner_pid("org.freedesktop.secrets") == daemon, "the keyring's daemon runs")


if __name__ == "__main__":
    desktop.run(main, "the keyring's daemon outlives every way a wait for its prompt ends")
