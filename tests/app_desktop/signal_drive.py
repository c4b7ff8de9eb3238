#!/usr/bin/python3
"""kestrum-uploader stopped by SIGTERM or SIGINT in the middle of an upload, driven
from outside inside desktop_session.sh: it stops the upload and ends on its own
(status 128 + the signal, not killed by it) within the quit bound; the job stays
queued with its file, and the next launch uploads it.

    signal_drive.py PROGRAM KESTRUM_BENCH
"""
import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support", "desktop"))
import desktop  # noqa: E402

program, bench = sys.argv[1], sys.argv[2]


def check(condition, what):
    if not condition:
        raise desktop.Failure(what)


def queue_folder():
    return os.path.join(os.environ["XDG_DATA_HOME"], "kestrum-uploader", "Library", "Caches", "UploadQueue")


def queued_files():
    """{job folder: names of the files its record still lists}."""
    jobs = {}
    for job in sorted(os.listdir(queue_folder())) if os.path.isdir(queue_folder()) else []:
        record_path = os.path.join(queue_folder(), job, "job.json")
        if not os.path.isfile(record_path):
            continue
        with open(record_path, encoding="utf-8") as record:
            jobs[job] = sorted(entry["name"] for entry in json.load(record)["files"])
    return jobs


def storage_puts(service, since):
    requests = service.control("GET", "/requests?server=storage&since=%d" % since)["requests"]
    return [r for r in requests if r["method"] == "PUT"]


def main():
    with desktop.DevService() as service:
        accounts = service.accounts
        subprocess.run([bench, "sign-in", "--server", service.url, "--email", accounts["email"],
                        "--password", accounts["password"]], check=True, stdout=subprocess.DEVNULL)
        samples = os.path.join(os.environ["HOME"], "samples")
        os.makedirs(samples)
        photo = os.path.join(samples, "signal photo.jpg")
        with open(photo, "wb") as out:
            out.write(os.urandom(400_000))
        subprocess.run([bench, "enqueue", "--new-folder", "Signal test", photo], check=True,
                       stdout=subprocess.DEVNULL)
        queued = queued_files()
        check(list(queued.values()) == [["signal photo.jpg"]], "one job with the photo, not %r" % queued)

        log = os.path.join(os.environ["HOME"], "uploader.log")
        try:
            drive(service, queued, log)
        except Exception:
            with open(log, errors="replace") as output:
                sys.stderr.write("kestrum-uploader said:\n" + output.read())
            raise


def drive(service, queued, log):
    env = {"KESTRUM_SERVICE_SITE": service.url}
    for number in (signal.SIGTERM, signal.SIGINT):
        name = signal.Signals(number).name
        # The next storage PUT crawls, so that the signal comes in the middle of it.
        service.control("DELETE", "/faults")
        service.control("POST", "/faults", {"server": "storage", "method": "PUT", "path": "/kestrum/*",
                                             "actions": [{"rateBytesPerSec": 20000}]})
        since = service.control("GET", "/requests")["last"]
        running = desktop.start([program, "--background"], env=env, log=log)
        try:
            desktop.wait_for(lambda: storage_puts(service, since), "the upload to start before " + name)
            time.sleep(1)
            check(running.poll() is None, "still uploading when %s comes" % name)
            asked = time.monotonic()
            running.send_signal(number)
            status = running.wait(30)
            took = time.monotonic() - asked
        finally:
            desktop.stop(running)
        check(status == 128 + number, "%s: ended with status %s, not %d" % (name, status, 128 + number))
        check(took < 8.0, "%s: ended %.1f s after the signal" % (name, took))
        check(queued_files() == queued, "%s: the job is kept whole, not %r" % (name, queued_files()))
        check(not service.control("GET", "/entries")["entries"], "%s: nothing finished uploading" % name)

    # The next launch resumes the job and quits once it is done.
    service.control("DELETE", "/faults")
    last = desktop.start([program, "--background"], env=env, log=log)
    try:
        status = last.wait(60)
    finally:
        desktop.stop(last)
    check(status == 0, "the resuming launch ended with status %s" % status)
    entries = service.control("GET", "/entries")["entries"]
    check([entry["name"] for entry in entries] == ["signal photo.jpg"], "the uploaded file, not %r" % entries)
    check(not queued_files(), "the job left the queue")


if __name__ == "__main__":
    try:
        main()
    except desktop.Failure as failure:
        print("FAILED: " + str(failure), file=sys.stderr)
        sys.exit(1)
    print("kestrum-uploader: SIGTERM and SIGINT stop the upload, keep the job and quit; the next launch resumes it")
