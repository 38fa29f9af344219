#!/usr/bin/env python3
"""The whole upload as a user meets it: the real program, the real page and
the stand-in service on loopback, against `curl -T` of the same bytes to the
same service in the same run. Signs in once; then for each size and run,
starts the program afresh (the sign-in is restored), picks one generated
file in the page and clicks "Créez votre lien Ormelvik", and then sends the
same file with curl as the body of the same link request (framed as the
program frames it, with the program's token), timing both from the request
to the service's answer:

- ours: from the page's UploadBindings.Init to the answer of its
  LinkBindings.LinkCreate (the page's own clock); the success screen comes
  500 ms later by design, shown apart as total_s;
- curl: its whole run, `curl -X POST -T FRAMED_FILE`.

Also prints the peak resident memory (VmHWM) of the program's process and
of each of its WebKit processes at the end of each upload, the CPU time of
the program, its web processes and the service during it, and the service's
CPU time during curl's run. Dirty pages are written out before each timed
upload (the generated file, the service's copy of the last one), so that no
upload pays for the writes of the one before.

    scripts/in-test-session.sh python3 bench/upload_e2e_bench.py \\
        --app build/default/tests/ormelvik_flow_e2e --devservice devservice [--mib 256,1024] [--runs 1]
"""
import argparse
import glob
import json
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
from process_tree import descendants  # noqa: E402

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


# Records, in the page, when the transfer starts (Init) and when the link
# creation answers; each run starts a fresh page.
CLOCK = """
  window.__clock = {init: null, answer: null};
  const upload = backend.controller.UploadBindings, link = backend.controller.LinkBindings;
  const init = upload.Init, create = link.LinkCreate;
  upload.Init = function () { window.__clock.init = performance.now(); return init.apply(this, arguments); };
  link.LinkCreate = function () {
    const answer = create.apply(this, arguments);
    answer.finally(() => { window.__clock.answer = performance.now(); });
    return answer;
  };
  return true;"""


def peak_memory_mib(pids):
    """{"name pid": VmHWM in MiB} of processes still running."""
    out = {}
    for p in pids:
        try:
            with open("/proc/%d/comm" % p) as f:
                name = f.read().strip()
            with open("/proc/%d/status" % p) as f:
                hwm = next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))
            out["%s %d" % (name, p)] = hwm / 1024
        except (FileNotFoundError, ProcessLookupError, StopIteration):
            pass
    return out


def settle_disk():
    """Writes out what is still dirty (the generated file, the service's copy
    of the last upload) so that no upload pays for the one before it."""
    os.sync()


def one_upload(app, service, path):
    app.pick_files([path])
    app.wait_text(os.path.basename(path))
    app.js(CLOCK)
    settle_disk()
    # The program's own process (bridge, reading the file, HTTP) apart from
    # its web processes (the page).
    helpers = descendants(app.pid)
    cpu_app0, cpu_web0 = cpu_seconds([app.pid]), cpu_seconds(helpers)
    cpu_service0 = cpu_seconds([service.proc.pid])
    app.click_button("Créez votre lien Ormelvik")
    t0 = time.monotonic()
    wait_until("the success screen", lambda: SUCCESS in app.text(), timeout=900, step=0.05)
    total = time.monotonic() - t0
    clock = app.js("return window.__clock;")
    if clock["init"] is None or clock["answer"] is None:
        raise AssertionError("the page's clock saw no transfer: %r" % clock)
    return {
        "upload": (clock["answer"] - clock["init"]) / 1000, "total": total,
        "cpu_app": cpu_seconds([app.pid]) - cpu_app0,
        "cpu_web": cpu_seconds(helpers) - cpu_web0,
        "cpu_service": cpu_seconds([service.proc.pid]) - cpu_service0,
        "peak": peak_memory_mib([app.pid] + helpers),
    }


BOUNDARY = "benchmarkboundary0123456789abcdef"


def framed_copy(path, framed):
    """The file as the body of a link request for it alone: what the program sends."""
    head = ('--%s\r\nContent-Disposition: form-data; name="recipientCount"\r\n\r\n1\r\n'
            '--%s\r\nContent-Disposition: form-data; name="file1"; filename="%s"\r\n'
            'Content-Type: application/octet-stream\r\n\r\n' % (BOUNDARY, BOUNDARY, os.path.basename(path)))
    with open(framed, "wb") as out, open(path, "rb") as f:
        out.write(head.encode())
        shutil.copyfileobj(f, out, 1 << 20)
        out.write(("\r\n--%s--\r\n" % BOUNDARY).encode())


def curl_upload(env, service, framed):
    stored = json.loads(subprocess.run(["secret-tool", "lookup", *KEYRING], env=env, capture_output=True,
                                       text=True, timeout=20).stdout)
    token = stored["token"]["access_token"]
    settle_disk()
    cpu_service0 = cpu_seconds([service.proc.pid])
    t0 = time.monotonic()
    out = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "-X", "POST", "-T", framed,
                          "-H", "Content-Type: multipart/form-data; boundary=" + BOUNDARY,
                          "-H", "Authorization: Bearer " + token, "-H", "Expect:",
                          service.base_url + "/api/link/new"], capture_output=True, text=True, timeout=900)
    seconds = time.monotonic() - t0
    if out.stdout != "200":
        raise AssertionError("curl: HTTP %s %s" % (out.stdout, out.stderr))
    return seconds, cpu_seconds([service.proc.pid]) - cpu_service0


def clear_links(service):
    for folder in glob.glob(os.path.join(service.data, "links", "*")):
        shutil.rmtree(folder, ignore_errors=True)


def write_random(path, mib):
    with open(path, "wb") as f:
        for _ in range(mib):
            f.write(os.urandom(1 << 20))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--devservice", required=True)
    parser.add_argument("--node", default=shutil.which("node") or "node")
    parser.add_argument("--port", type=int, default=47811,
                        help="the stand-in's port, where ormelvik_flow_e2e asks for its update manifest")
    parser.add_argument("--mib", default="256,1024", help="file sizes in MiB, comma-separated")
    parser.add_argument("--runs", type=int, default=1, help="runs per size")
    parser.add_argument("--dir", default=None, help="folder for the generated files (default: a temporary one)")
    args = parser.parse_args()
    flow_e2e.ARGS = args
    sizes = [int(m) for m in args.mib.split(",")]

    scratch = tempfile.mkdtemp(prefix="ormelvik-bench-", dir=args.dir)
    display = Display()
    home = SigningHome()
    env = home.env(display.env(os.environ))
    subprocess.run(["secret-tool", "clear", *KEYRING], env=env, timeout=20)
    service = DevService(scratch, "service", port=args.port, log="false")
    home.point_at(service)
    app = None
    try:
        app = App(display, home)
        app.wait_text("Type de compte")
        app.click("//button[.//*[normalize-space(.)='Compte individuel']]")
        app.wait_text(DROP_SCREEN, timeout=60)
        app.close()
        app = None

        print("size_MiB  run  ours_s  ours_MB/s  curl_s  curl_MB/s  ratio  vs_17MB/s  total_s  "
              "cpu_program_s  cpu_page_s  cpu_service_s  cpu_service_curl_s  peak_MiB")
        for mib in sizes:
            size = mib << 20
            path = os.path.join(scratch, "bench-%dMiB.bin" % mib)
            framed = path + ".framed"
            write_random(path, mib)
            framed_copy(path, framed)
            # The first upload of a size in a run was the slowest whoever
            # sent it (the service's first write of that much): one untimed
            # upload by curl takes that cost.
            curl_upload(env, service, framed)
            clear_links(service)
            for run in range(args.runs):
                app = App(display, home)
                app.wait_text(DROP_SCREEN, timeout=60)
                r = one_upload(app, service, path)
                app.close()
                app = None
                c, cpu_service_curl = curl_upload(env, service, framed)
                ours, theirs = size / 1e6 / r["upload"], size / 1e6 / c
                peaks = ", ".join("%s %.0f" % (k, v) for k, v in sorted(r["peak"].items()))
                print("%8d  %3d  %6.2f  %9.1f  %6.2f  %9.1f  %5.2f  %9.1f  %7.2f  %13.2f  %10.2f  %13.2f  %18.2f  %s" % (
                    mib, run + 1, r["upload"], ours, c, theirs, ours / theirs, ours / 17, r["total"],
                    r["cpu_app"], r["cpu_web"], r["cpu_service"], cpu_service_curl, peaks))
                sys.stdout.flush()
                clear_links(service)
            os.remove(path)
            os.remove(framed)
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
