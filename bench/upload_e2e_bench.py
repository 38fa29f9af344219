#!/usr/bin/env python3
"""The whole upload as a user meets it: the real program, the real page and
the stand-in service on loopback, against `curl -T` of the same bytes to the
same service in the same run. Signs in once; then for each size and run,
starts the program afresh (the sign-in is restored), picks one generated
file in the page and clicks "Créez votre lien Ormelvik", and then sends the
same file with curl as the body of the same link request (framed as the
program frames it, with the program's token), timing both from the request
to the service's answer:

- person: from the click to the success screen's text in the page (the
  page's clock);
- ours: from the page's UploadBindings.Init to the answer of its
  LinkBindings.LinkCreate (the page's own clock);
- curl: its whole run, `curl -X POST -T FRAMED_FILE`;
- first byte: when the stand-in read the body's first byte, from the click
  (the stand-in's trace file and the page on the same clock).

`--many 1000x64` adds a work of 1,000 files of 64 KiB, picked together;
`--trace` prints every step of each upload from the click (the page's
calls and events, the stand-in's first and last byte).

Also prints the peak resident memory (VmHWM) of the program's process and
of each of its WebKit processes at the end of each upload, the CPU time of
the program, its web processes and the service during it, and the service's
CPU time during curl's run. Dirty pages are written out before each timed
upload (the generated file, the service's copy of the last one), so that no
upload pays for the writes of the one before.

    scripts/in-test-session.sh python3 bench/upload_e2e_bench.py \\
        --app build/default/tests/ormelvik_flow_e2e --devservice devservice [--mib 256,1024] [--many 1000x64] [--runs 1] [--trace]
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


# Marks, in the page, each step of one upload on the machine's clock
# (milliseconds since the epoch, as the stand-in's trace writes them): the
# click, each bound method's call and answer (of the per-file ones, the first
# call, the last answer and how many), each post of a whole file to the
# window, the progress events, each route, and when the progress and success
# screens' texts enter the page. Each run starts a fresh page.
TRACE = """
  const now = () => performance.timeOrigin + performance.now();
  const t = window.__trace = {marks: [], counts: {}};
  const mark = (what) => t.marks.push([what, now()]);
  // Of a step done once per file or chunk: its first start and last end.
  const many = (what, start, end) => {
    const c = t.counts[what] ??= {n: 0, first: null, last: null};
    if (start) { c.n++; c.first ??= now(); } else { c.last = now(); }
  };
  const MANY = new Set(["WriteFileChunk", "CloseFile"]);
  document.addEventListener("click", (e) => {
    const b = e.target.closest && e.target.closest("button");
    if (b && b.textContent.trim() === "Créez votre lien Ormelvik") mark("click");
  }, true);
  for (const pkg of ["controller", "model"]) {
    for (const [object, methods] of Object.entries(backend[pkg])) {
      for (const [name, method] of Object.entries(methods)) {
        methods[name] = function () {
          if (MANY.has(name)) many(name, true); else mark(name + " called");
          const answer = method.apply(this, arguments);
          answer.finally(() => { if (MANY.has(name)) many(name, false); else mark(name + " answered"); });
          return answer;
        };
      }
    }
  }
  const clip = backend.runtime.ClipboardSetText;
  backend.runtime.ClipboardSetText = function () {
    mark("ClipboardSetText called");
    const answer = clip.apply(this, arguments);
    answer.finally(() => mark("ClipboardSetText answered"));
    return answer;
  };
  const post = window.fetch;
  window.fetch = function (address) {
    const whole = String(address).startsWith("/upload/");
    if (whole) many("whole-file post", true);
    const answer = post.apply(this, arguments);
    if (whole) answer.finally(() => many("whole-file post", false));
    return answer;
  };
  let progressed = false, full = false;
  backend.runtime.EventsOn("progress", (v) => {
    if (!t.counts.progress) mark("first progress event (" + v + ")");
    many("progress", true);
    if (v > 0 && !progressed) { progressed = true; mark("first progress above 0"); }
    if (v >= 1 && !full) { full = true; mark("progress reaches 1"); }
  });
  const push = history.pushState;
  history.pushState = function (state, title, url) { mark("route " + url); return push.apply(this, arguments); };
  const texts = [["Création du lien en cours...", "progress screen's text in the page"],
                 ["Vos fichiers ont bien été enregistrés.", "success screen's text in the page"]];
  new MutationObserver(() => {
    const page = document.body.textContent;
    for (const entry of texts) {
      if (!entry[2] && page.includes(entry[0])) { entry[2] = true; mark(entry[1]); }
    }
  }).observe(document.body, {childList: true, subtree: true, characterData: true});
  return true;"""


def marked(trace, what):
    return next((at for name, at in trace["marks"] if name == what), None)


def print_trace(trace, served):
    """The page's marks and the stand-in's, in time order, from the click."""
    click = marked(trace, "click")
    steps = list(trace["marks"])
    for what, c in trace["counts"].items():
        if c["first"] is not None:
            steps.append(("%s: first of %d starts" % (what, c["n"]), c["first"]))
        if c["last"] is not None:
            steps.append(("%s: last ends" % what, c["last"]))
    if served:
        for key in ("head", "firstByte", "lastByte", "answered"):
            steps.append(("stand-in: %s" % key, served[key]))
    for what, at in sorted(steps, key=lambda s: s[1]):
        print("    %9.1f ms  %s" % (at - click, what))


def served_trace(path, before):
    """The stand-in's trace of the link request that came after `before`
    (epoch milliseconds), or None."""
    try:
        with open(path) as f:
            lines = [json.loads(l) for l in f if l.strip()]
    except FileNotFoundError:
        return None
    return next((l for l in reversed(lines) if l["head"] >= before), None)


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


def one_upload(app, service, paths, show_trace):
    app.pick_files(paths)
    app.wait_text(os.path.basename(paths[-1]))
    app.js(TRACE)
    settle_disk()
    # The program's own process (bridge, reading the file, HTTP) apart from
    # its web processes (the page).
    helpers = descendants(app.pid)
    cpu_app0, cpu_web0 = cpu_seconds([app.pid]), cpu_seconds(helpers)
    cpu_service0 = cpu_seconds([service.proc.pid])
    before = time.time() * 1000
    app.click_button("Créez votre lien Ormelvik")
    t0 = time.monotonic()
    wait_until("the success screen", lambda: SUCCESS in app.text(), timeout=900, step=0.05)
    total = time.monotonic() - t0
    trace = app.js("return window.__trace;")
    init, answer = marked(trace, "Init called"), marked(trace, "LinkCreate answered")
    click, success = marked(trace, "click"), marked(trace, "success screen's text in the page")
    if None in (init, answer, click, success):
        raise AssertionError("the page's trace misses a step: %r" % trace)
    served = served_trace(service.trace, before)
    if show_trace:
        print_trace(trace, served)
    return {
        "upload": (answer - init) / 1000, "total": total, "person": (success - click) / 1000,
        "first_byte_ms": served["firstByte"] - click if served else float("nan"),
        "answer_to_text_ms": success - served["answered"] if served else float("nan"),
        "cpu_app": cpu_seconds([app.pid]) - cpu_app0,
        "cpu_web": cpu_seconds(helpers) - cpu_web0,
        "cpu_service": cpu_seconds([service.proc.pid]) - cpu_service0,
        "peak": peak_memory_mib([app.pid] + helpers),
    }


BOUNDARY = "benchmarkboundary0123456789abcdef"


def framed_copy(paths, framed):
    """The files as the body of a link request for them: what the program sends."""
    with open(framed, "wb") as out:
        out.write(('--%s\r\nContent-Disposition: form-data; name="recipientCount"\r\n\r\n1\r\n'
                   % BOUNDARY).encode())
        for i, path in enumerate(paths):
            out.write(('--%s\r\nContent-Disposition: form-data; name="file%d"; filename="%s"\r\n'
                       'Content-Type: application/octet-stream\r\n\r\n'
                       % (BOUNDARY, i + 1, os.path.basename(path))).encode())
            with open(path, "rb") as f:
                shutil.copyfileobj(f, out, 1 << 20)
            out.write(b"\r\n")
        out.write(("--%s--\r\n" % BOUNDARY).encode())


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


def write_random(path, kib):
    with open(path, "wb") as f:
        while kib > 0:
            f.write(os.urandom(min(kib, 1024) << 10))
            kib -= 1024


def workloads(mibs, many):
    """(label, file count, KiB per file) of each work to measure."""
    out = [("%d MiB" % m, 1, m << 10) for m in mibs]
    for work in many:
        count, kib = (int(x) for x in work.split("x"))
        out.append(("%d x %d KiB" % (count, kib), count, kib))
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--devservice", required=True)
    parser.add_argument("--node", default=shutil.which("node") or "node")
    parser.add_argument("--port", type=int, default=47811,
                        help="the stand-in's port, where ormelvik_flow_e2e asks for its update manifest")
    parser.add_argument("--mib", default="256,1024", help="file sizes in MiB, comma-separated (may be empty)")
    parser.add_argument("--many", default="", help="works of many files, COUNTxKIB, comma-separated (1000x64)")
    parser.add_argument("--runs", type=int, default=1, help="runs per size")
    parser.add_argument("--trace", action="store_true", help="print each upload's steps from the click")
    parser.add_argument("--dir", default=None, help="folder for the generated files (default: a temporary one)")
    args = parser.parse_args()
    flow_e2e.ARGS = args
    works = workloads([int(m) for m in args.mib.split(",") if m], [w for w in args.many.split(",") if w])

    scratch = tempfile.mkdtemp(prefix="ormelvik-bench-", dir=args.dir)
    display = Display()
    home = SigningHome()
    env = home.env(display.env(os.environ))
    subprocess.run(["secret-tool", "clear", *KEYRING], env=env, timeout=20)
    trace = os.path.join(scratch, "served.jsonl")
    service = DevService(scratch, "service", port=args.port, log="false", trace_file=trace)
    service.trace = trace
    home.point_at(service)
    app = None
    try:
        app = App(display, home)
        app.wait_text("Type de compte")
        app.click("//button[.//*[normalize-space(.)='Compte individuel']]")
        app.wait_text(DROP_SCREEN, timeout=60)
        app.close()
        app = None

        # person: from the click to the success text in the page; ours: from
        # Init to the answer of LinkCreate; first byte: at the stand-in, from
        # the click; answer to text: from the stand-in's answer to the
        # success text.
        print("work  run  person_s  curl_s  person_ratio  ours_s  ours_MB/s  curl_MB/s  ratio  "
              "first_byte_ms  answer_to_text_ms  total_s  "
              "cpu_program_s  cpu_page_s  cpu_service_s  cpu_service_curl_s  peak_MiB")
        for label, count, kib in works:
            size = count * kib << 10
            folder = os.path.join(scratch, "work")
            os.makedirs(folder)
            paths = [os.path.join(folder, "bench-%d-%dKiB.bin" % (i + 1, kib)) for i in range(count)]
            for path in paths:
                write_random(path, kib)
            framed = os.path.join(scratch, "framed.bin")
            framed_copy(paths, framed)
            # The first upload of a size in a run was the slowest whoever
            # sent it (the service's first write of that much): one untimed
            # upload by curl takes that cost.
            curl_upload(env, service, framed)
            clear_links(service)
            for run in range(args.runs):
                app = App(display, home)
                app.wait_text(DROP_SCREEN, timeout=60)
                r = one_upload(app, service, paths, args.trace)
                app.close()
                app = None
                c, cpu_service_curl = curl_upload(env, service, framed)
                ours, theirs = size / 1e6 / r["upload"], size / 1e6 / c
                peaks = ", ".join("%s %.0f" % (k, v) for k, v in sorted(r["peak"].items()))
                print("%s  %3d  %8.3f  %6.3f  %12.2f  %6.3f  %9.1f  %9.1f  %5.2f  %13.1f  %17.1f  %7.2f  "
                      "%13.2f  %10.2f  %13.2f  %18.2f  %s" % (
                          label, run + 1, r["person"], c, c / r["person"], r["upload"], ours, theirs,
                          ours / theirs, r["first_byte_ms"], r["answer_to_text_ms"], r["total"],
                          r["cpu_app"], r["cpu_web"], r["cpu_service"], cpu_service_curl, peaks))
                sys.stdout.flush()
                clear_links(service)
            shutil.rmtree(folder)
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
