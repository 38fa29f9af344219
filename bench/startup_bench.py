#!/usr/bin/env python3
"""Start-up of the program against a bare GTK 3 + WebKitGTK window showing a
static page (bench/bare_window.cpp), side by side in one run:

- time from the process's start to its first screen drawn: the first frame
  of the window that equals the frame it settles on (a frame that is not
  blank, after which nothing changes on the window for --settle seconds);
  and to its first frame that is not blank (one colour);
- idle resident memory of the process tree (the program and its WebKit
  processes) once settled: the sum of RSS, and the sum of PSS (shared pages
  counted once over the tree); and the same of the UI process alone (the
  process started, which runs GTK, the bridge and the back end). PSS
  depends on what else on the machine maps the same libraries: compare
  RSS across runs.

The frames are read from the X server (XGetImage, every 10 ms), so neither
program is changed or driven. Runs alternate, bare window first; each run
starts a fresh process with a throwaway home. Prints every run, then the
medians and their ratios (program / bare window).

    scripts/in-test-session.sh python3 bench/startup_bench.py \\
        --app build/default/ormelvik --bare build/default/bench/bare_window [--runs 5]
"""
import argparse
import ctypes
import ctypes.util
import hashlib
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from process_tree import descendants

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from window_e2e import XImage  # noqa: E402

X = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
X.XOpenDisplay.restype = ctypes.c_void_p
X.XOpenDisplay.argtypes = [ctypes.c_char_p]
X.XDefaultRootWindow.restype = ctypes.c_ulong
X.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
X.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                         ctypes.POINTER(ctypes.c_uint)]
X.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
X.XFree.argtypes = [ctypes.c_void_p]
X.XGetImage.restype = ctypes.c_void_p
X.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                        ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
X.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
# A window that is not mapped yet answers XGetImage with an error: ignored.
IGNORE_ERRORS = ERROR_HANDLER(lambda display, event: 0)
X.XSetErrorHandler(IGNORE_ERRORS)


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


X.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
IS_VIEWABLE = 2
ALL_PLANES = (1 << 64) - 1
Z_PIXMAP = 2


def find_window(display, title, width, height):
    """The shown top-level window (a child of the root: no window manager
    here) with this title and size; GTK also names a hidden leader window."""
    root = X.XDefaultRootWindow(display)
    r, p = ctypes.c_ulong(), ctypes.c_ulong()
    children, n = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    if not X.XQueryTree(display, root, ctypes.byref(r), ctypes.byref(p), ctypes.byref(children), ctypes.byref(n)):
        return None
    found = None
    for i in range(n.value):
        name = ctypes.c_char_p()
        if X.XFetchName(display, children[i], ctypes.byref(name)) and name.value:
            attributes = XWindowAttributes()
            if (name.value.decode(errors="replace") == title
                    and X.XGetWindowAttributes(display, children[i], ctypes.byref(attributes))
                    and attributes.map_state == IS_VIEWABLE
                    and (attributes.width, attributes.height) == (width, height)):
                found = children[i]
            X.XFree(name)
        if found:
            break
    if children:
        X.XFree(children)
    return found


def frame(display, window, width, height):
    """(digest, blank) of the window's content, or None while it cannot be read."""
    ptr = X.XGetImage(display, window, 0, 0, width, height, ALL_PLANES, Z_PIXMAP)
    if not ptr:
        return None
    image = XImage.from_address(ptr)
    size = image.bytes_per_line * image.height
    data = ctypes.string_at(image.data, size)
    pixel = image.bits_per_pixel // 8
    blank = data == data[:pixel] * (size // pixel)
    image.destroy_image(ptr)
    return hashlib.blake2b(data, digest_size=16).digest(), blank


def memory_kib(pid):
    """(RSS, PSS) of one process in KiB."""
    rss = pss = 0
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1])
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        pass
    return rss, pss


def one_run(display, command, title, settle, idle):
    home = tempfile.mkdtemp(prefix="ormelvik-startup-")
    env = dict(os.environ)
    for var, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                     ("XDG_CACHE_HOME", "cache")):
        env[var] = os.path.join(home, sub)
        os.makedirs(env[var])
    t0 = time.monotonic()
    proc = subprocess.Popen([command], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = None
        while window is None:
            if proc.poll() is not None:
                raise RuntimeError("%s ended at start" % command)
            if time.monotonic() - t0 > 60:
                raise RuntimeError("no window %r after 60 s" % title)
            window = find_window(display, title, 400, 700)
            if window is None:
                time.sleep(0.005)
        frames = []  # (time, digest, blank)
        while True:
            now = time.monotonic() - t0
            got = frame(display, window, 400, 700)
            if got:
                if not frames or frames[-1][1] != got[0]:
                    frames.append((now, got[0], got[1]))
                # A window still blank is not settled: under load the web
                # process may take longer than the settle time to paint.
                elif now - frames[-1][0] >= settle and not frames[-1][2]:
                    break
            if now > 90:
                raise RuntimeError("the window never settled")
            time.sleep(0.01)
        final = frames[-1][1]
        drawn = next(t for t, d, _ in frames if d == final)
        painted = next((t for t, _, blank in frames if not blank), drawn)
        time.sleep(idle)
        tree = [proc.pid] + descendants(proc.pid)
        mem = [memory_kib(p) for p in tree]
        return {"drawn": drawn, "painted": painted, "frames": len(frames), "processes": len(tree),
                "rss": sum(m[0] for m in mem), "pss": sum(m[1] for m in mem),
                "ui_rss": mem[0][0], "ui_pss": mem[0][1]}
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(5)
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True, help="the program (title 'ormel.vik')")
    parser.add_argument("--bare", required=True, help="the bare window (title 'bare')")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--settle", type=float, default=2.0, help="seconds without a change that end a start")
    parser.add_argument("--idle", type=float, default=2.0, help="seconds idle before memory is read")
    args = parser.parse_args()

    display = X.XOpenDisplay(None)
    if not display:
        raise SystemExit("no X display (run under scripts/in-test-session.sh)")
    which = [("bare", args.bare, "bare"), ("program", args.app, "ormel.vik")]
    results = {name: [] for name, _, _ in which}
    print("run  what      first_paint_s  first_screen_s  frames  processes  idle_rss_MiB  idle_pss_MiB"
          "  ui_rss_MiB  ui_pss_MiB")
    for run in range(args.runs):
        for name, command, title in which:
            r = one_run(display, command, title, args.settle, args.idle)
            results[name].append(r)
            print("%3d  %-8s  %13.3f  %14.3f  %6d  %9d  %12.1f  %12.1f  %10.1f  %10.1f" % (
                run + 1, name, r["painted"], r["drawn"], r["frames"], r["processes"], r["rss"] / 1024,
                r["pss"] / 1024, r["ui_rss"] / 1024, r["ui_pss"] / 1024), flush=True)
    print("\nmedians       bare      program   ratio")
    for key, label, scale in (("painted", "first paint s", 1), ("drawn", "first screen s", 1),
                              ("rss", "idle RSS MiB", 1024), ("pss", "idle PSS MiB", 1024),
                              ("ui_rss", "UI RSS MiB", 1024), ("ui_pss", "UI PSS MiB", 1024)):
        b = statistics.median(r[key] for r in results["bare"]) / scale
        p = statistics.median(r[key] for r in results["program"]) / scale
        print("%-14s %8.3f  %8.3f  %6.2f" % (label, b, p, p / b))


if __name__ == "__main__":
    main()
