#!/usr/bin/env python3
"""The whole upload as a user meets it: the real program, the real page and
the stand-in service on loopback. Signs in, picks one generated file in the
page, clicks "Créez votre lien Ormelvik" and times until the success screen.
Prints MB/s and a timeline of where the time went, from the service's side
(bytes stored over time) and from the processes' CPU time.

    scripts/in-test-session.sh python3 bench/upload_e2e_bench.py \\
        --app build/dev/tests/ormelvik_flow_e2e --devservice devservice [--mib 256] [--runs 1]
"""
import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import flow_e2e  # noqa: E402
from flow_e2e import App, DevService, SigningHome, KEYRING, SUCCESS, DROP_SCREEN  # noqa: E402
from window_e2e import Display, wait_until  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pids):
    """User + system CPU time of processes."""
    total = 0.0
    for p in pids:
        try:
            with open("/proc/%d/stat" % p) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / TICKS
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def descendants(pid):
    out = subprocess.run(["ps", "-e", "-o", "pid=,ppid="], capture_output=True, text=True, timeout=10)
    children = {}
    pairs = [tuple(map(int, l.split())) for l in out.stdout.strip().splitlines()]
    for child, parent in pairs:
        children.setdefault(parent, []).append(child)
    found, todo = [], [pid]
    while todo:
        for c in children.get(todo.pop(), []):
            found.append(c)
            todo.append(c)
    return found


def one_upload(app, service, path, size):
    app.pick_files([path])
    app.wait_text(os.path.basename(path))
    incoming = os.path.join(service.data, "links", ".incoming-*", "files", "*")
    # The program's own process (bridge, decoding, HTTP) apart from its web
    # processes (the page: reading and encoding).
    helpers = descendants(app.pid)
    cpu_app0, cpu_web0 = cpu_seconds([app.pid]), cpu_seconds(helpers)
    cpu_service0 = cpu_seconds([service.proc.pid])
    app.click_button("Créez votre lien Ormelvik")
    t0 = time.monotonic()
    first_byte = last_byte = None
    while True:
        now = time.monotonic() - t0
        files = glob.glob(incoming)
        stored = 0
        for f in files:
            try:
                stored += os.path.getsize(f)
            except FileNotFoundError:
                pass
        if stored and first_byte is None:
            first_byte = now
        # All in, or the folder already moved to its final place.
        if last_byte is None and (stored >= size or (first_byte is not None and not files)):
            last_byte = now
        if SUCCESS in app.text():
            break
        if now > 900:
            raise AssertionError("no success screen after 900 s")
        time.sleep(0.05)
    total = time.monotonic() - t0
    if last_byte is None:
        last_byte = total
    return {
        "total": total, "first_byte": first_byte or 0.0, "last_byte": last_byte,
        "cpu_app": cpu_seconds([app.pid]) - cpu_app0,
        "cpu_web": cpu_seconds(helpers) - cpu_web0,
        "cpu_service": cpu_seconds([service.proc.pid]) - cpu_service0,
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--devservice", required=True)
    parser.add_argument("--node", default=shutil.which("node") or "node")
    parser.add_argument("--port", type=int, default=47811,
                        help="the stand-in's port, where ormelvik_flow_e2e asks for its update manifest")
    parser.add_argument("--mib", type=int, default=256)
    parser.add_argument("--runs", type=int, default=1)
    args = parser.parse_args()
    flow_e2e.ARGS = args

    scratch = tempfile.mkdtemp(prefix="ormelvik-bench-")
    display = Display()
    home = SigningHome()
    env = home.env(display.env(os.environ))
    subprocess.run(["secret-tool", "clear", *KEYRING], env=env, timeout=20)
    service = DevService(scratch, "service", port=args.port, log="false")
    home.point_at(service)
    app = None
    try:
        size = args.mib << 20
        path = os.path.join(scratch, "bench-%dMiB.bin" % args.mib)
        with open(path, "wb") as f:
            block = os.urandom(1 << 20)
            for _ in range(args.mib):
                f.write(block)
        app = App(display, home)
        app.wait_text("Type de compte")
        app.click("//button[.//*[normalize-space(.)='Compte individuel']]")
        app.wait_text(DROP_SCREEN, timeout=60)

        print("file: %d MiB (%d bytes); %d runs" % (args.mib, size, args.runs))
        print("run  total_s  MB/s   first_byte_s  bytes_in_s  answer_s  cpu_program_s  cpu_page_s  cpu_service_s")
        for run in range(args.runs):
            r = one_upload(app, service, path, size)
            print("%3d  %7.2f  %5.1f  %12.2f  %10.2f  %8.2f  %13.2f  %10.2f  %13.2f" % (
                run + 1, r["total"], size / 1e6 / r["total"], r["first_byte"],
                r["last_byte"] - r["first_byte"], r["total"] - r["last_byte"],
                r["cpu_app"], r["cpu_web"], r["cpu_service"]))
            sys.stdout.flush()
            if run + 1 == args.runs:
                break
            # The success screen goes back to the drop screen by itself, or on "Recommencer".
            try:
                app.click_button("Recommencer", timeout=5)
            except AssertionError:
                pass
            wait_until("the drop screen", lambda: SUCCESS not in app.text(), timeout=60, step=0.25)
            for folder in glob.glob(os.path.join(service.data, "links", "*")):
                shutil.rmtree(folder, ignore_errors=True)
    finally:
        if app:
            app.close()
        service.close()
        display.close()
        subprocess.run(["secret-tool", "clear", *KEYRING], env=env, timeout=20)
        home.remove()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
