#!/usr/bin/python3
"""kestrum-share driven from outside as a user would, inside desktop_session.sh
(the originals lie in its home folder, which holds kept files wherever it is),
against the local service:

1. started on a few photos and another file while signed out: sign in with the
   demo account in the sheet, choose a folder and a new folder inside it; Return on
   "Reload folders" lists the folders again and on the account button opens its
   menu, and neither uploads; then Return with the focus in the folder menu
   uploads; the service stores exactly the files and the program ends with 0;
2. started again with "Upload in the background" and the removal of the originals,
   Return with the focus on a check box: the sheet hands the files to kestrum-uploader (started beside the program with
   --background), which uploads them, moves the originals to the home Trash and
   quits by itself;
3. the keyring locked while kestrum-uploader's window is open: every unlock prompt
   the keyring shows (the window's and the sheet's) is cancelled; the sheet says
   why Upload cannot go on and stays usable, and once the keyring is unlocked in
   another program, Return on Upload hands the files to the running application;
4. Return on Cancel cancels the share: the program ends with 1, nothing uploaded.

    share_drive.py PROGRAM SCREENSHOT_FOLDER
    share_drive.py --demo PROGRAM FILE...

--demo, for scripts/run.sh without a display: signs in with kestrum-bench (beside
the program), opens the sheet on the files, uploads them into a new folder with
their location removed, and prints what the service stored.
"""
import ctypes
import hashlib
import os
import signal
import subprocess
import sys
import time
import traceback
import urllib.parse

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support", "desktop"))
import desktop  # noqa: E402

NAME = "kestrum-share"


def check(condition, what):
    if not condition:
        raise desktop.Failure(what)


def digest(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


def fingerprint(path):
    return os.path.getsize(path), digest(path)


def make_files(folder, names):
    """Small photos made with ImageMagick and other files of random bytes; {name: path}."""
    os.makedirs(folder, exist_ok=True)
    made = {}
    for index, name in enumerate(names):
        path = os.path.join(folder, name)
        if name.endswith((".jpg", ".png")):
            # Each picture differs, so that no two files share a digest.
            subprocess.run(["convert", "-size", "%dx%d" % (160 + 8 * index, 120), "plasma:", path], check=True)
        else:
            with open(path, "wb") as out:
                out.write(os.urandom(20_000 + index))
        made[name] = path
    return made


def write_settings(service):
    """The server the user typed in the application's Account tab; nobody signed in."""
    folder = os.path.join(os.environ["XDG_CONFIG_HOME"], "kestrum-uploader")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "settings.json"), "w", encoding="utf-8") as out:
        out.write('{"serverURL": "%s"}\n' % service.url)


def stored(service):
    """{name: (size, sha256, parent_id)} of the files the service stored."""
    objects = {o["key"]: o for o in service.control("GET", "/objects")["objects"]}
    found = {}
    for entry in service.control("GET", "/entries")["entries"]:
        stored_object = objects.get(entry["key"], {})
        found[entry["name"]] = (stored_object.get("size"), stored_object.get("sha256"), entry["parent_id"])
    return found


def folder_named(service, name, parent_id):
    for folder in service.control("GET", "/folders")["folders"]:
        if folder["name"] == name and folder["parent_id"] == parent_id:
            return folder["id"]
    return None


# ---- The sheet, as a user sees it ----

def showing(node, role, name=None, description=None):
    found = desktop.find(node, role=role, name=name, description=description)
    return found if found is not None and found.showing else None


def enabled(node, role, name):
    found = showing(node, role, name)
    return found if found is not None and found.sensitive else None


def labelled(node, role, title):
    """The widget of that role that a (hidden) label of `title` names."""
    for candidate in desktop.find_all(node, role=role):
        for relation in candidate.getRelationSet():
            if relation.getRelationType() != pyatspi.RELATION_LABELLED_BY:
                continue
            for index in range(relation.getNTargets()):
                if relation.getTarget(index).name == title:
                    return candidate
    return None


def is_checked(box):
    return box.getState().contains(pyatspi.STATE_CHECKED)


def is_pressed(button):
    return button.getState().contains(pyatspi.STATE_PRESSED)


def set_checked(box, on):
    """Switches a box as a screen reader does (its toggle action)."""
    if is_checked(box) != on:
        box.doActionNamed("Toggle")
        desktop.wait_for(lambda: is_checked(box) == on, "%r to be %s" % (box.name, "on" if on else "off"))


def choose(combo, item_name):
    """Opens a pop-up menu and clicks one of its entries, as with the mouse."""
    desktop.wait_for(lambda: combo.sensitive and desktop.find(combo, role="list item", name=item_name,
                                                               showing=False),
                     "%r in the menu" % item_name)
    for _ in range(3):
        desktop.press(combo)
        item = desktop.wait_for(lambda: showing(combo, "list item", item_name), "the menu to open", timeout=10)
        desktop.click(item)
        try:
            desktop.wait_for(lambda: combo.name == item_name, "%r to be chosen" % item_name, timeout=5)
            return
        except desktop.Failure:
            pass  # the click came before the menu was drawn: open it again
    check(combo.name == item_name, "%r chosen, not %r" % (item_name, combo.name))


def sheet_of(app):
    return desktop.wait_for(lambda: desktop.find(app, role="dialog", name="Send to Kestrum"), "the share sheet")


def wait_ready(sheet):
    """The ready pane with the drive's folders listed."""
    desktop.wait_for(lambda: showing(sheet, "label", "Destination"), "the ready pane", timeout=60)
    picker = desktop.wait_for(lambda: labelled(sheet, "combo box", "Folder"), "the folder picker")
    desktop.wait_for(lambda: picker.sensitive and desktop.find(picker, role="list item", name="Photos",
                                                                showing=False),
                     "the drive's folders", timeout=60)
    return picker


def sign_in(sheet, service):
    desktop.wait_for(lambda: showing(sheet, "label", "Sign in to Kestrum"), "the sign-in pane")
    desktop.type_into(showing(sheet, "text", "Email"), service.accounts["email"])
    desktop.type_into(showing(sheet, "password text", "Password"), service.accounts["password"])
    desktop.press(desktop.wait_for(lambda: enabled(sheet, "push button", "Sign In"), "Sign In to be enabled"))


def upload(sheet):
    desktop.press(desktop.wait_for(lambda: enabled(sheet, "push button", "Upload"), "Upload to be enabled"))


def api_calls(service, since, path):
    """The service's API calls to `path` logged after `since`."""
    log = service.control("GET", "/requests?server=api&since=%d" % since)["requests"]
    return [call for call in log if call["path"] == path]


def log_end(service):
    return service.control("GET", "/requests?server=api")["last"]


def return_on_buttons(app, sheet, picker, service):
    """Return on "Reload folders" lists the folders again, on the account button opens
    its menu; neither uploads, switches or leaves the ready pane."""
    switches = {name: is_checked(showing(sheet, "check box", name)) for name in
                ("Put them in a new folder inside it", "Remove location data",
                 "Remove from this computer after uploading", "Upload in the background")}
    since = log_end(service)
    desktop.focus(showing(sheet, "push button", "Reload folders"))
    desktop.keys("Return")
    desktop.wait_for(lambda: api_calls(service, since, "/api/v1/drive/workspace-folders"),
                     "the folders listed again after Return on Reload folders")
    desktop.wait_for(lambda: picker.sensitive and showing(sheet, "push button", "Reload folders"),
                     "the listing to end")
    check(picker.name == "Photos", "the chosen folder kept, not %r" % picker.name)

    # The account button is reached by the keyboard: from the folder menu, the Tab stop before.
    desktop.keys("<Shift>Tab", focused=picker)
    desktop.keys("<Shift>Tab", focused=showing(sheet, "push button", "Account"))
    desktop.keys("Return")
    # Qt keeps pop-up menus out of the accessibility tree: the open menu holds its button down.
    account = showing(sheet, "push button", "Account")
    desktop.wait_for(lambda: is_pressed(account), "the account menu to open after Return on its button")
    desktop.keys("Escape")
    desktop.wait_for(lambda: not is_pressed(account), "the account menu to close")
    check(showing(sheet, "label", "Send to Kestrum"), "Escape closed the menu, not the sheet")

    check(not api_calls(service, since, "/api/v1/s3/simple/presign"), "nothing uploaded by Return on a button")
    check(not service.control("GET", "/entries")["entries"], "no file stored by Return on a button")
    check(showing(sheet, "label", "Destination"), "the ready pane still shown")
    for name, on in switches.items():
        check(is_checked(showing(sheet, "check box", name)) == on, "%r left as it was" % name)


def watch_labels(sheet, description):
    """A wait for the first label of that description to show, with its text.

    The sheet closes itself 1.8 s after a share ended well; a search of the whole
    window for each look could miss that on a busy machine, so the labels are found
    once, while still hidden, and each look then reads only them."""
    labels = desktop.find_all(sheet, role="label", description=description, showing=False)
    check(labels, "the labels described %r, hidden until the share ends" % description)

    def shown():
        for label in labels:
            try:
                if label.showing and label.name:
                    return label.name
            except Exception:  # gone with the window
                pass
        return None
    return shown


class Share:
    """One run of the share program on `files`, with its output kept for a failure."""

    def __init__(self, program, files, pictures, label):
        self.log = os.path.join(os.environ["HOME"], "%s.log" % label)
        self.pictures = pictures
        self.label = label
        self.process = desktop.start([program, *files], log=self.log)

    def __enter__(self):
        return self

    def __exit__(self, kind, failure, trace):
        if failure is not None:
            if self.pictures:
                desktop.screenshot(os.path.join(self.pictures, "share-desktop-%s-failure.png" % self.label))
            with open(self.log, errors="replace") as output:
                sys.stderr.write("kestrum-share said:\n" + output.read())
            sys.stderr.write(diagnostics_log())
        desktop.stop(self.process)

    def ended(self, timeout=60):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise desktop.Failure("kestrum-share to end by itself")


def diagnostics_log():
    path = os.path.join(os.environ["XDG_DATA_HOME"], "kestrum-uploader", "Library", "Logs", "KestrumUploader.log")
    try:
        with open(path, errors="replace") as log:
            return "the diagnostics log:\n" + log.read()
    except FileNotFoundError:
        return ""


def application(process):
    """The program's accessible application and its sheet; never one of an earlier run's."""
    app = desktop.wait_for(lambda: next((a for a in desktop.applications(NAME)
                                         if a.get_process_id() == process.pid), None), "kestrum-share", 30)
    return app, sheet_of(app)


# ---- The test ----

def upload_in_the_sheet(program, service, pictures):
    """Signed out: sign in, a new folder inside Photos, Upload; the files stored as they are."""
    files = make_files(os.path.join(os.environ["HOME"], "Outbox"),
                       ["beach.jpg", "sunset at sea.jpg", "chart.png", "notes.bin"])
    expected = {name: fingerprint(path) for name, path in files.items()}
    # The file manager hands over paths and file:// URIs alike.
    arguments = [files["beach.jpg"], "file://" + urllib.parse.quote(files["sunset at sea.jpg"]),
                 files["chart.png"], files["notes.bin"]]
    with Share(program, arguments, pictures, "upload") as share:
        app, sheet = application(share.process)
        desktop.wait_for(lambda: (lambda t: t if t.startswith("3 photos, 1 file \u00b7 ") and
                                   "preparing" not in t else None)(
            desktop.find(sheet, description="Summary").name), "the summary of the shared items")
        desktop.wait_for(lambda: showing(sheet, "label", "Sign in to Kestrum"), "the sign-in pane")
        # A screen reader reads the sign-in links as links, by their text.
        for name in ("Forgot password?", "Create an account", "Use an API key instead"):
            check(showing(sheet, "link", name) is not None, "the link %r, read as a link" % name)
        if pictures:
            desktop.screenshot(os.path.join(pictures, "share-desktop-sign-in.png"))
        sign_in(sheet, service)
        picker = wait_ready(sheet)
        check(showing(sheet, "push button", "Account").description == "Signed in as " + service.accounts["email"],
              "the account menu names the account")
        choose(picker, "Photos")
        set_checked(showing(sheet, "check box", "Put them in a new folder inside it"), True)
        desktop.type_into(desktop.wait_for(lambda: showing(sheet, "text", "Folder name"), "the folder name"),
                          "Shared from the desktop")
        # Sent as they are: no conversion, nothing removed, not in the background.
        check(not is_checked(showing(sheet, "check box", "Remove location data")), "location kept by default")
        check(not is_checked(showing(sheet, "check box", "Remove from this computer after uploading")),
              "originals kept by default")
        check(not is_checked(showing(sheet, "check box", "Upload in the background")), "uploaded here by default")
        if pictures:
            desktop.screenshot(os.path.join(pictures, "share-desktop-ready.png"))
        return_on_buttons(app, sheet, picker, service)
        result = watch_labels(sheet, "Result")
        # Return uploads, also from a field that would take the key itself (on this
        # desktop a pop-up menu would open): the folder menu, reached by Shift+Tab.
        desktop.focus(showing(sheet, "push button", "Reload folders"))
        desktop.keys("<Shift>Tab", focused=picker)
        desktop.keys("Return")
        result = desktop.wait_for(result, "the result of Return in the folder menu", timeout=120)
        check(result.startswith("Uploaded 4 items in "), "the result, not %r" % result)
        if pictures:
            desktop.screenshot(os.path.join(pictures, "share-desktop-done.png"))
        status = share.ended()
        check(status == 0, "kestrum-share ended with %s after the upload" % status)

    folder = folder_named(service, "Shared from the desktop", 1)
    check(folder is not None, "the new folder inside Photos: %r" % service.control("GET", "/folders"))
    got = stored(service)
    check(set(got) == set(expected), "the stored files %s, not %s" % (sorted(got), sorted(expected)))
    for name, (size, sha256) in expected.items():
        check(got[name] == (size, sha256, folder),
              "%s stored as %r, expected %r in folder %s" % (name, got[name], (size, sha256), folder))
    for path in files.values():
        check(os.path.isfile(path), "the original %s kept" % path)


def hand_off_in_the_background(program, service, pictures):
    """Signed in: Documents, in the background, originals removed; kestrum-uploader finishes."""
    before = set(stored(service))
    outbox = os.path.join(os.environ["HOME"], "Hand-off")
    files = make_files(outbox, ["harbour.jpg", "map.png", "ticket.bin"])
    expected = {name: fingerprint(path) for name, path in files.items()}
    with Share(program, list(files.values()), pictures, "hand-off") as share:
        app, sheet = application(share.process)
        picker = wait_ready(sheet)  # signed in already: no sign-in pane
        choose(picker, "Documents")
        set_checked(showing(sheet, "check box", "Put them in a new folder inside it"), False)
        background = showing(sheet, "check box", "Upload in the background")
        set_checked(background, True)
        set_checked(showing(sheet, "check box", "Remove from this computer after uploading"), True)
        desktop.wait_for(lambda: is_checked(background) and not background.sensitive,
                         "the background switch held on by the removal")
        message = watch_labels(sheet, "Hand-off message")
        # Return uploads from a check box too, and leaves it as it is.
        desktop.focus(showing(sheet, "check box", "Remove from this computer after uploading"))
        desktop.keys("Return")
        message = desktop.wait_for(message, "the hand-off after Return on a check box", timeout=120)
        check(message.startswith("3 items are on their way to Documents."), "the hand-off message, not %r" % message)
        if pictures:
            desktop.screenshot(os.path.join(pictures, "share-desktop-handed-off.png"))
        status = share.ended()
        check(status == 0, "kestrum-share ended with %s after the hand-off" % status)

    # Started detached, it became this driver's child when the share program ended.
    pid = desktop.wait_for(adopted_uploader, "kestrum-uploader started by the share program", timeout=60)
    try:
        status = wait_for_exit(pid, timeout=180)
    except desktop.Failure:
        stop_process(pid)
        sys.stderr.write(diagnostics_log())
        raise
    check(status == 0, "kestrum-uploader ended with status %s" % status)

    got = {name: value for name, value in stored(service).items() if name not in before}
    check(set(got) == set(expected), "the handed-off files stored: %s, not %s" % (sorted(got), sorted(expected)))
    for name, (size, sha256) in expected.items():
        check(got[name] == (size, sha256, 2), "%s stored as %r, expected %r in Documents" %
              (name, got[name], (size, sha256)))
    check(any(n.get("summary") == "Upload complete" for n in desktop.desktop_calls() if n.get("method") == "Notify"),
          "the notification that the upload is complete")

    # The originals are in the home Trash, as file managers read it.
    trash = os.path.join(os.environ["XDG_DATA_HOME"], "Trash")
    for name, path in files.items():
        check(not os.path.exists(path), "the original %s left its folder" % name)
        trashed = os.path.join(trash, "files", name)
        check(os.path.isfile(trashed) and fingerprint(trashed) == expected[name], "%s whole in the Trash" % name)
        with open(os.path.join(trash, "info", name + ".trashinfo"), encoding="utf-8") as info:
            lines = info.read().splitlines()
        check(lines[0] == "[Trash Info]", "the trash info's header for %s" % name)
        check("Path=" + urllib.parse.quote(path) in lines, "the original's path in %s: %r" % (name, lines))
        check(any(line.startswith("DeletionDate=") for line in lines), "the deletion date of %s" % name)
    queue = os.path.join(os.environ["XDG_DATA_HOME"], "kestrum-uploader", "Library", "Caches", "UploadQueue")
    check(not os.path.isdir(queue) or not [e for e in os.listdir(queue) if not e.startswith(".")],
          "the queue is empty: %r" % (os.listdir(queue) if os.path.isdir(queue) else None))


def keyring_call(bus, method, arguments, interface="org.freedesktop.Secret.Service"):
    from gi.repository import Gio
    return bus.call_sync("org.freedesktop.secrets", "/org/freedesktop/secrets", interface, method, arguments,
                         None, Gio.DBusCallFlags.NONE, 10_000)


def unlock_keyring_elsewhere():
    """As another program does with the password the user typed there."""
    from gi.repository import Gio, GLib
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)  # the session lives as long as this connection
    session = keyring_call(bus, "OpenSession", GLib.Variant("(sv)", ("plain", GLib.Variant("s", "")))).unpack()[1]
    keyring_call(bus, "UnlockWithMasterPassword",
                 GLib.Variant("(o(oayays))", ("/org/freedesktop/secrets/collection/login",
                                              (session, b"", b"kestrum-test", "text/plain"))),
                 "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface")


def cancel_unlock_prompts():
    """Presses Cancel on every unlock prompt the keyring shows; how many there were."""
    cancelled = 0
    for button in desktop.unlock_prompt_buttons("Cancel"):
        try:
            button.doActionNamed("click")
            cancelled += 1
        except Exception:  # the prompt went meanwhile
            pass
    return cancelled


def locked_keyring_with_the_application_open(program, service, pictures):
    """The keyring locked while kestrum-uploader's window is open: each prompt cancelled,
    the sheet says why and stays usable; unlocked elsewhere, Upload hands the files over."""
    before = set(stored(service))
    files = make_files(os.path.join(os.environ["HOME"], "Locked"), ["lighthouse.jpg", "logbook.bin"])
    expected = {name: fingerprint(path) for name, path in files.items()}
    desktop.lock_keyring()
    uploader = desktop.start([os.path.join(os.path.dirname(program), "kestrum-uploader")],
                             log=os.path.join(os.environ["HOME"], "uploader.log"))
    cancelled = [0]

    def locked_text_shown(sheet):
        cancelled[0] += cancel_unlock_prompts()
        text = desktop.label_text(sheet, "Upload error")
        return text == "Unlock your keyring to finish this upload." and enabled(sheet, "push button", "Upload")

    try:
        with Share(program, list(files.values()), pictures, "locked") as share:
            app, sheet = application(share.process)
            desktop.wait_for(lambda: locked_text_shown(sheet), "the sheet to say the keyring is locked", timeout=60)
            set_checked(showing(sheet, "check box", "Upload in the background"), True)
            shown = cancelled[0]
            upload(sheet)
            desktop.wait_for(lambda: locked_text_shown(sheet) and cancelled[0] > shown,
                             "Upload's prompt cancelled, and the sheet to say why again", timeout=60)
            if pictures:
                desktop.screenshot(os.path.join(pictures, "share-desktop-keyring-locked.png"))
            check(share.process.poll() is None, "the sheet stays open")

            unlock_keyring_elsewhere()
            message = watch_labels(sheet, "Hand-off message")
            desktop.focus(desktop.wait_for(lambda: enabled(sheet, "push button", "Upload"), "Upload to be enabled"))
            desktop.keys("Return")
            message = desktop.wait_for(message, "the hand-off by Return on Upload, the keyring unlocked", timeout=60)
            check(message.startswith("2 items are on their way to My Files."), "the hand-off message, not %r" % message)
            status = share.ended()
            check(status == 0, "kestrum-share ended with %s after the hand-off" % status)
        # The application that was open uploads them.
        desktop.wait_for(lambda: set(expected) <= set(stored(service)) - before, "the running application's upload",
                         timeout=120)
        got = stored(service)
        for name, (size, sha256) in expected.items():
            check(got[name][:2] == (size, sha256), "%s stored as %r" % (name, got[name]))
    finally:
        desktop.stop(uploader)
        # The launch the hand-off made handed over to the running application and ended.
        pid = adopted_uploader()
        while pid is not None:
            stop_process(pid)
            pid = adopted_uploader()


def return_on_cancel(program, service, pictures):
    """Return on Cancel ends the share as cancelled: status 1, nothing uploaded."""
    files = make_files(os.path.join(os.environ["HOME"], "Cancelled"), ["dune.jpg"])
    since = log_end(service)
    with Share(program, list(files.values()), pictures, "cancel") as share:
        app, sheet = application(share.process)
        wait_ready(sheet)
        desktop.focus(showing(sheet, "push button", "Cancel"))
        desktop.keys("Return")
        status = share.ended()
        check(status == 1, "kestrum-share ended with %s after Return on Cancel" % status)
    check(not api_calls(service, since, "/api/v1/s3/simple/presign"), "nothing uploaded after Cancel")
    check(os.path.isfile(files["dune.jpg"]), "the original kept")


def adopt_orphans():
    """Programs started detached by our children become ours, so that their exit status can be read."""
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_CHILD_SUBREAPER = 36
    return libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0


def adopted_uploader():
    """The pid of a kestrum-uploader that is this driver's child (running or ended), or None."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, encoding="utf-8", errors="replace") as stat:
                fields = stat.read()
        except OSError:
            continue
        name = fields[fields.index("(") + 1:fields.rindex(")")]
        parent = int(fields[fields.rindex(")") + 2:].split()[1])
        if parent == os.getpid() and name == "kestrum-uploader"[:15]:  # the kernel keeps 15 characters
            return int(entry)
    return None


def wait_for_exit(pid, timeout):
    """The exit status of a child, or Failure after `timeout` s."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.1)
    raise desktop.Failure("kestrum-uploader to quit by itself after the upload")


def stop_process(pid):
    """SIGTERM, then SIGKILL after 10 s, for a child that did not quit."""
    try:
        os.kill(pid, signal.SIGTERM)
        wait_for_exit(pid, 10)
    except desktop.Failure:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)


def test(program, pictures):
    check(os.access(os.path.join(os.path.dirname(program), "kestrum-uploader"), os.X_OK),
          "kestrum-uploader beside kestrum-share")
    check(adopt_orphans(), "this driver adopts the programs its children start")
    with desktop.DevService() as service:
        write_settings(service)
        upload_in_the_sheet(program, service, pictures)
        hand_off_in_the_background(program, service, pictures)
        locked_keyring_with_the_application_open(program, service, pictures)
        return_on_cancel(program, service, pictures)


# ---- The demo ----

def demo(program, files):
    bench = os.path.join(os.path.dirname(program), "kestrum-bench")
    with desktop.DevService() as service:
        subprocess.run([bench, "sign-in", "--server", service.url, "--email", service.accounts["email"],
                        "--password", service.accounts["password"]], check=True, stdout=subprocess.DEVNULL)
        print("signed in to the local service at %s as %s" % (service.url, service.accounts["email"]))
        print("kestrum-share %s" % " ".join(os.path.basename(f) for f in files))
        with Share(program, files, None, "demo") as share:
            app, sheet = application(share.process)
            picker = wait_ready(sheet)
            print("the sheet: %s" % desktop.find(sheet, description="Summary").name)
            choose(picker, "My Files")
            set_checked(showing(sheet, "check box", "Put them in a new folder inside it"), True)
            desktop.type_into(desktop.wait_for(lambda: showing(sheet, "text", "Folder name"), "the folder name"),
                              "Sample photos and videos")
            set_checked(showing(sheet, "check box", "Remove location data"), True)
            print("uploading into a new folder \"Sample photos and videos\", location data removed")
            upload(sheet)
            result = desktop.wait_for(lambda: showing(sheet, "label", description="Result"), "the result",
                                      timeout=300)
            print("the sheet: %s" % result.name)
            status = share.ended()
            check(status == 0, "kestrum-share ended with %s" % status)
        print("stored by the service:")
        objects = {o["key"]: o for o in service.control("GET", "/objects")["objects"]}
        for entry in service.control("GET", "/entries")["entries"]:
            size = objects.get(entry["key"], {}).get("size")
            original = next((f for f in files if os.path.basename(f) == entry["name"]), None)
            was = " (was %d bytes)" % os.path.getsize(original) if original and os.path.getsize(original) != size \
                else ""
            where = location(service.object(entry["key"]))
            print("  %s  %d bytes%s, %s" % (entry["name"], size, was,
                                            "location " + where if where else "no location data"))


def location(data):
    """The place a photo or video was taken, as exiftool reads it from the bytes; None when there is none."""
    read = subprocess.run(["exiftool", "-s3", "-n", "-GPSPosition", "-"], input=data, capture_output=True)
    return read.stdout.decode(errors="replace").strip() or None

if __name__ == "__main__":
    try:
        if sys.argv[1] == "--demo":
            demo(os.path.abspath(sys.argv[2]), [os.path.abspath(f) for f in sys.argv[3:]])
        else:
            test(sys.argv[1], sys.argv[2])
    except desktop.Failure as failure:
        print("FAILED: " + str(failure), file=sys.stderr)
        sys.exit(1)
    except Exception:  # dogtail's exception hook would only log it
        traceback.print_exc()
        sys.exit(1)
    if sys.argv[1] != "--demo":
        print("kestrum-share: sign-in, upload in the sheet, and the hand-off to kestrum-uploader work")
