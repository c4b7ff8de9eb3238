#!/usr/bin/python3
"""kestrum-uploader driven from outside as a user would, inside desktop_session.sh:
a launch shows the settings window; signing in through the form with the local
service's demo account shows the account; a second launch starts no second
instance but brings the first one's window back to the front.

    settings_window_drive.py PROGRAM SCREENSHOT_FOLDER
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support", "desktop"))
import desktop  # noqa: E402

program, pictures = sys.argv[1], sys.argv[2]
NAME = "kestrum-uploader"


def check(condition, what):
    if not condition:
        raise desktop.Failure(what)


def main():
    with desktop.DevService() as service:
        log = os.path.join(os.environ["HOME"], "uploader.log")
        first = desktop.start([program], env={"KESTRUM_SERVICE_SITE": service.url}, log=log)
        try:
            drive(service, first)
        except Exception:
            desktop.screenshot(os.path.join(pictures, "desktop-failure.png"))
            with open(log, errors="replace") as output:
                sys.stderr.write("kestrum-uploader said:\n" + output.read())
            raise
        finally:
            status = desktop.stop(first)
        # SIGTERM quits it as Quit does, with the status that tells a signal asked.
        check(status in (0, 128 + 15), "kestrum-uploader ended with status %s on SIGTERM" % status)


def drive(service, first):
    app = desktop.application(NAME)
    window = desktop.wait_for(lambda: desktop.find(app, role="frame", name="Kestrum Uploader"), "the settings window")
    check(desktop.find(window, role="page tab", name="Account") is not None, "the Account tab")
    check(desktop.bus_name_owner_pid("com.kestrums.uploader") == first.pid, "the program owns its bus name")

    # A screen reader reads the form's links as links, by their text.
    for name in ("Forgot password?", "Create an account", "Use an API key instead"):
        check(desktop.find(window, role="link", name=name) is not None, "the link %r, read as a link" % name)

    # Sign in with the demo account through the form, on the local service.
    desktop.type_into(desktop.find(window, role="text", name="Server"), service.url)
    desktop.type_into(desktop.find(window, role="text", name="Email"), service.accounts["email"])
    desktop.type_into(desktop.find(window, role="password text", name="Password"), service.accounts["password"])
    sign_in = desktop.wait_for(lambda: (lambda b: b if b and b.sensitive else None)(
        desktop.find(window, role="push button", name="Sign In")), "Sign In to be enabled")
    desktop.press(sign_in)
    desktop.wait_for(lambda: desktop.find(window, role="push button", name="Sign Out"), "the signed-in account")
    check(desktop.label_text(window, "Account name") == "Demo User",
          "the account's name, not %r" % desktop.label_text(window, "Account name"))
    usage = desktop.wait_for(lambda: (lambda t: t if t and t.endswith(" used") else None)(
        desktop.label_text(window, "Server and storage")), "the storage usage")
    check(usage.startswith("127.0.0.1 \u00b7 "), "the server line, not %r" % usage)
    desktop.screenshot(os.path.join(pictures, "desktop-signed-in.png"))

    # Another window in front (the file manager help), then the program launched
    # again, as from the desktop's menu: the first one's settings window comes back.
    desktop.press(desktop.find(window, role="page tab", name="Help"))
    setup = desktop.wait_for(lambda: desktop.find(window, role="push button", name="File Manager Setup\u2026"),
                             "the Help tab")
    for name in ("Privacy Policy", "Contact Us"):
        check(desktop.find(window, role="link", name=name) is not None, "the link %r, read as a link" % name)
    desktop.press(setup)
    help_box = desktop.wait_for(lambda: desktop.find(app, role="alert", name="Send to Kestrum from your file manager")
                                or desktop.find(app, role="dialog", name="Send to Kestrum from your file manager"),
                                "the file manager help")
    desktop.wait_for(lambda: desktop.is_active(help_box), "the help to be in front")
    check(not desktop.is_active(window), "the settings window behind the help")

    started = time.monotonic()
    second = subprocess.run([program], env=dict(os.environ, KESTRUM_SERVICE_SITE=service.url),
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    check(second.returncode == 0, "the second launch ended with %s: %s" % (second.returncode, second.stderr))
    check(time.monotonic() - started < 30, "the second launch ended at once")
    desktop.wait_for(lambda: desktop.is_active(window), "the first one's settings window to come to the front")
    check(len(desktop.applications(NAME)) == 1, "one kestrum-uploader on the accessibility bus")
    check(first.poll() is None, "the first one still runs")
    check(desktop.bus_name_owner_pid("com.kestrums.uploader") == first.pid, "the first one still owns the name")
    desktop.screenshot(os.path.join(pictures, "desktop-after-second-launch.png"))
    # What it signed in with is in the keyring and the settings, not in clear text.
    settings = open(os.path.join(os.environ["XDG_CONFIG_HOME"], "kestrum-uploader", "settings.json")).read()
    check(service.url in settings and "Demo User" in settings, "the account stored in the settings")
    check("access_token" not in settings and "|" not in settings, "no credential in the settings file")


if __name__ == "__main__":
    try:
        main()
    except desktop.Failure as failure:
        print("FAILED: " + str(failure), file=sys.stderr)
        sys.exit(1)
    print("kestrum-uploader: settings window, sign-in and a second launch work under a real display")
