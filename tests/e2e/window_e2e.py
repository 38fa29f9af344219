#!/usr/bin/env python3
"""End to end: the real program, driven by WebKitWebDriver on a display of its
own (Xvfb + the openbox window manager), with a throwaway home and a stand-in
"system browser" that records the addresses it is asked to open.

    window_e2e.py --app PATH_TO_ormelvik_e2e --shipped PATH_TO_ormelvik

Only the standard library; every wait is bounded; all traffic stays on
127.0.0.1.
"""
import argparse
import ctypes
import http.server
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request
import zlib

ARGS = None
ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"
# The desktop entry's id: the program's name on the session bus, its Wayland
# app id and its X11 WM_CLASS.
APP_ID = "eu.ormelvik.Ormelvik"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# The sign-in's callback port: tests that sign in hold CTest's lock
# "port25535", so that none of them meets another; a program outside the
# tests may still hold it.
CALLBACK_PORT = 25535


def require_callback_port(timeout=5.0):
    """Returns once nothing listens on 127.0.0.1:25535, and otherwise ends the
    test run saying so: a sign-in would hand its code to that program."""
    def refused():
        with socket.socket() as s:
            s.settimeout(1)
            return s.connect_ex(("127.0.0.1", CALLBACK_PORT)) != 0
    try:
        wait_until("port %d to be free" % CALLBACK_PORT, refused, timeout=timeout, step=0.2)
    except AssertionError:
        raise SystemExit("port %d on 127.0.0.1 is held by another program: the sign-in tests cannot run. "
                         "scripts/in-test-session.sh gives the tests a network of their own when run as "
                         "root." % CALLBACK_PORT)


def wait_until(what, probe, timeout=20.0, step=0.1):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = probe()
        if value:
            return value
        time.sleep(step)
    raise AssertionError("timed out waiting for " + what)


class Display:
    """A private X display with a window manager, so that size hints and the
    close key behave as on a desktop."""

    def __init__(self):
        # On a machine where other tests start and stop X servers too, a
        # fresh server now and then goes away again at once: try anew.
        problems = []
        for _ in range(3):
            try:
                self._start()
                return
            except AssertionError as e:
                problems.append(str(e))
                self.close()
        raise AssertionError("no display: " + " | ".join(problems))

    def _start(self):
        self.wm = None
        self.xvfb_log = tempfile.TemporaryFile()
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=self.xvfb_log)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            raise AssertionError("Xvfb did not start: " + self._log(self.xvfb_log))
        self.name = ":" + number
        wait_until("the X server", lambda: self._check_alive() and self._answers(), timeout=30)
        self.wm_log = tempfile.TemporaryFile()
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env(os.environ),
                                   stdout=self.wm_log, stderr=subprocess.STDOUT)

        def wm_ready():
            self._check_alive()
            if self.wm.poll() is not None:
                raise AssertionError("openbox ended: " + self._log(self.wm_log))
            # On a loaded machine a look at the server was seen to wait over
            # 30 s while openbox started: such a look counts as "not yet",
            # and the wait's own limit decides, then a new display.
            try:
                return self.xprop_root("_NET_SUPPORTING_WM_CHECK", timeout=5)
            except subprocess.TimeoutExpired:
                return False
        wait_until("the window manager", wm_ready, timeout=60)

    def _check_alive(self):
        if self.xvfb.poll() is not None:
            raise AssertionError("Xvfb %s ended: %s" % (self.name, self._log(self.xvfb_log)))
        return True

    def _answers(self):
        try:
            return subprocess.run(["xprop", "-root"], env=self.env(os.environ), capture_output=True,
                                  timeout=5).returncode == 0
        except subprocess.TimeoutExpired:
            return False

    @staticmethod
    def _log(f):
        f.seek(0)
        return f.read().decode(errors="replace").strip()[-2000:]

    def env(self, base):
        env = dict(base)
        env["DISPLAY"] = self.name
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def run(self, *cmd, check=True, timeout=30):
        out = subprocess.run(list(cmd), env=self.env(os.environ), capture_output=True, text=True,
                             timeout=timeout)
        if check and out.returncode != 0:
            raise AssertionError("%s failed: %s" % (cmd, out.stderr))
        return out.stdout

    def active_window(self):
        """The id of the window in front, or "" while the window manager
        names none (between one window's focus and the next's)."""
        return self.run("xdotool", "getactivewindow", check=False).strip()

    def activate(self, title, timeout=30):
        """Waits for a shown window of exactly this title (a dialog, a
        chooser), brings it to the front for the keyboard and gives its id."""
        wid = wait_until("the window " + title, lambda: self.run(
            "xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(title), check=False).split(),
            timeout=timeout)[0]
        self.run("xdotool", "windowactivate", "--sync", wid)
        return wid

    def close_window(self, wid, timeout=10):
        """Closes a window as its close button does: asks the window manager
        (_NET_CLOSE_WINDOW), which asks the program (WM_DELETE_WINDOW). A
        synthetic Alt+F4 goes to whoever has the keyboard, and under load
        once reached the page instead of the window manager's binding.
        Returns when the window is no longer shown."""
        self.run("wmctrl", "-i", "-c", wid)

        def gone():
            out = subprocess.run(["xwininfo", "-id", wid], env=self.env(os.environ), capture_output=True,
                                 text=True, timeout=30)
            return out.returncode != 0 or "IsViewable" not in out.stdout
        try:
            wait_until("the window to close", gone, timeout=timeout)
        except AssertionError:
            raise AssertionError("the window %s was still shown %d s after the window manager was asked "
                                 "to close it" % (wid, timeout))

    def xprop_root(self, prop, timeout=30):
        out = self.run("xprop", "-root", prop, check=False, timeout=timeout)
        return "window id" in out

    def close(self):
        for p in (self.wm, self.xvfb):
            if p is None:
                continue
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()


class Compositor:
    """The test session's headless Wayland compositor (sway, started by
    scripts/in-test-session.sh), seen like a Display: clients reach it with
    env(), and its tree tells what it shows."""

    def __init__(self):
        self.socket = os.environ.get("ORMELVIK_TEST_WAYLAND_DISPLAY")
        self.ipc = os.environ.get("ORMELVIK_TEST_SWAYSOCK")
        failed = os.environ.get("ORMELVIK_TEST_WAYLAND_FAILED")
        if failed:
            raise AssertionError("the test session's Wayland compositor is missing: " + failed)
        if not (self.socket and self.ipc):
            raise unittest.SkipTest("no Wayland compositor: run through scripts/in-test-session.sh with sway installed")

    def env(self, base):
        env = dict(base)
        env.pop("DISPLAY", None)
        env.update(WAYLAND_DISPLAY=self.socket, GDK_BACKEND="wayland", SWAYSOCK=self.ipc)
        return env

    def swaymsg(self, *args, timeout=30):
        out = subprocess.run(["swaymsg", "-s", self.ipc, *args], capture_output=True, text=True,
                             timeout=timeout)
        if out.returncode != 0:
            raise AssertionError("swaymsg %s failed: %s%s" % (args, out.stdout, out.stderr))
        return out.stdout

    def views(self):
        """Every window the compositor shows, as its tree gives them."""
        found = []

        def walk(node):
            if node.get("pid") and node.get("type") in ("con", "floating_con"):
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(json.loads(self.swaymsg("-t", "get_tree")))
        return found

    def views_of(self, pid):
        return [v for v in self.views() if v["pid"] == pid]

    def close(self):
        pass


class SessionBus:
    """A D-Bus session of its own. The program is one per session bus (a
    later launch hands itself to the running one and ends): programs of tests
    that run side by side on the test session's shared bus would meet."""

    def __init__(self):
        # Without a display: what the bus starts on demand (the accessibility
        # bus above all) must not write itself into the test session's X
        # display, where other tests read which accessibility bus is theirs.
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                      "--print-address=1"], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, env=env)
        self.address = self.proc.stdout.readline().strip()
        if not self.address:
            self.close()
            raise AssertionError("dbus-daemon gave no address")

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        self.proc.stdout.close()


class NotificationService:
    """The desktop's notification service, on a home's own session bus:
    what the program sends it, and clicks on what it shows."""

    def __init__(self, home):
        self.proc = subprocess.Popen([ARGS.notification_service], env=home.env(os.environ),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lines = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        self.next_line("the notification service")

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(json.loads(line))
                self.cond.notify_all()

    def next_line(self, what, timeout=20):
        with self.cond:
            if not self.cond.wait_for(lambda: self.lines, timeout):
                raise AssertionError("timed out waiting for " + what)
            return self.lines.pop(0)

    def next_notification(self, timeout=20):
        while True:
            line = self.next_line("a notification", timeout)
            if "summary" in line:
                return line

    @staticmethod
    def buttons(notification):
        """The notification's actions, label to key."""
        a = notification["actions"]
        return {a[i + 1]: a[i] for i in range(0, len(a) - 1, 2)}

    def click(self, notification, label=None):
        key = self.buttons(notification)[label] if label else "default"
        self.proc.stdin.write("invoke %d %s\n" % (notification["id"], key))
        self.proc.stdin.flush()

    def close(self):
        self.proc.kill()
        self.proc.wait(5)
        self.proc.stdin.close()
        self.proc.stdout.close()


class Home:
    """A throwaway home: configuration, data and cache folders, a default
    handler for web and mail addresses that writes each address to a file
    and, unless the test needs the test session's keyring, a session bus of
    its own."""

    def __init__(self, own_bus=True):
        self.bus = SessionBus() if own_bus else None
        self.root = tempfile.mkdtemp(prefix="ormelvik-e2e-")
        self.opened = os.path.join(self.root, "opened.txt")
        for d in ("home", "config", "data/applications", "cache", "runtime"):
            os.makedirs(os.path.join(self.root, d), exist_ok=True)
        os.chmod(os.path.join(self.root, "runtime"), 0o700)
        browser = os.path.join(self.root, "fake-browser.sh")
        with open(browser, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % self.opened)
        os.chmod(browser, 0o755)
        with open(os.path.join(self.root, "data/applications/fake-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Fake browser\nNoDisplay=true\n"
                    "Exec=%s %%u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;"
                    "x-scheme-handler/mailto;\n" % browser)
        with open(os.path.join(self.root, "config/mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for scheme in ("http", "https", "mailto"):
                f.write("x-scheme-handler/%s=fake-browser.desktop\n" % scheme)

    def env(self, base):
        env = dict(base)
        env.update(HOME=os.path.join(self.root, "home"),
                   XDG_CONFIG_HOME=os.path.join(self.root, "config"),
                   XDG_DATA_HOME=os.path.join(self.root, "data"),
                   XDG_CACHE_HOME=os.path.join(self.root, "cache"),
                   XDG_RUNTIME_DIR=os.path.join(self.root, "runtime"))
        if self.bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        return env

    def opened_urls(self):
        try:
            with open(self.opened) as f:
                return [line.rstrip("\n") for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def remove(self):
        if self.bus:
            self.bus.close()
        shutil.rmtree(self.root, ignore_errors=True)


class Elsewhere:
    """A web server on loopback standing for another origin: any request it
    receives means the view left our page."""

    def __init__(self):
        hits = self.hits = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                hits.append(self.path)
                body = b"<html><body>elsewhere</body></html>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Driver:
    """A WebKitWebDriver process and one session on the given program."""

    def __init__(self, display, home, binary):
        self.port = free_port()
        env = home.env(display.env(os.environ))
        # The program inherits the driver's standard output: its log lines.
        self.output = os.path.join(home.root, "driver-and-program.out")
        with open(self.output, "wb") as out:
            self.proc = subprocess.Popen(["WebKitWebDriver", "--port=%d" % self.port], env=env,
                                         stdout=out, stderr=subprocess.DEVNULL)
        self.base = "http://127.0.0.1:%d" % self.port
        wait_until("the driver", lambda: driver_ready(self.port))
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": []}}}}
        self.session = self.request("POST", "/session", caps, timeout=60)["sessionId"]
        self.request("POST", self.path("/timeouts"), {"script": 30000})

    def path(self, tail):
        return "/session/%s%s" % (self.session, tail)

    def request(self, method, path, body=None, timeout=40):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise AssertionError("%s %s: %s" % (method, path, e.read().decode(errors="replace")))

    def run_async(self, body):
        """Runs `body` (may use await) in the page and returns what it returns."""
        script = ("const done = arguments[arguments.length - 1];"
                  "(async () => {" + body + "})().then(done,"
                  " (e) => done({__error: typeof e === 'string' ? e : String(e)}));")
        return self.request("POST", self.path("/execute/async"), {"script": script, "args": []})

    def url(self):
        return self.request("GET", self.path("/url"))

    def log_lines(self):
        with open(self.output, errors="replace") as f:
            return [line.rstrip("\n") for line in f if line.startswith("Ormelvik - ")]

    def close(self):
        try:
            self.request("DELETE", self.path(""), timeout=10)
        except Exception:
            pass
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def driver_ready(port):
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d/status" % port, timeout=2) as resp:
            return json.loads(resp.read())["value"]["ready"]
    except (OSError, urllib.error.URLError, ValueError, KeyError):
        return False


def app_window(display):
    """Id and process of the program's main window."""
    ids = wait_until("the window", lambda: display.run(
        "xdotool", "search", "--onlyvisible", "--name", "^ormel\\.vik$", check=False).split())
    wid = ids[0]
    pid = int(display.run("xdotool", "getwindowpid", wid).strip())
    return wid, pid


def pixmap_size(display, pixmap):
    """Width and height of an X pixmap (xdotool and xwininfo read windows only)."""
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    u, i = ctypes.c_uint, ctypes.c_int
    x.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)] + \
        [ctypes.POINTER(i)] * 2 + [ctypes.POINTER(u)] * 4
    dpy = x.XOpenDisplay(display.name.encode())
    if not dpy:
        raise AssertionError("cannot open display " + display.name)
    try:
        root, left, top = ctypes.c_ulong(), i(), i()
        width, height, border, depth = u(), u(), u(), u()
        if not x.XGetGeometry(dpy, pixmap, ctypes.byref(root), ctypes.byref(left), ctypes.byref(top),
                              ctypes.byref(width), ctypes.byref(height), ctypes.byref(border),
                              ctypes.byref(depth)):
            raise AssertionError("no pixmap 0x%x" % pixmap)
        return width.value, height.value
    finally:
        x.XCloseDisplay(dpy)


def window_picture(display, wid, path):
    """Writes what the X server shows of a window as a PNG: what the user
    sees. (The driver's own screenshot never answers for a web view that
    draws without compositing.)"""
    width, height = geometry(display, wid)
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x.XGetImage.restype = ctypes.POINTER(XImage)
    x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 2 + \
        [ctypes.c_ulong, ctypes.c_int]
    dpy = x.XOpenDisplay(display.name.encode())
    if not dpy:
        raise AssertionError("cannot open display " + display.name)
    try:
        all_planes, z_pixmap = (1 << 64) - 1, 2
        image = x.XGetImage(dpy, int(wid, 0), 0, 0, width, height, all_planes, z_pixmap)
        if not image:
            raise AssertionError("no picture of window %s" % wid)
        try:
            got = image.contents
            if got.bits_per_pixel != 32:
                raise AssertionError("a %d-bit window: not read" % got.bits_per_pixel)
            data = ctypes.string_at(got.data, got.bytes_per_line * got.height)
            rows = []
            for y in range(got.height):
                # 32-bit pixels as the server keeps them here: blue, green, red, unused.
                line = data[y * got.bytes_per_line: y * got.bytes_per_line + 4 * got.width]
                rgb = bytearray(3 * got.width)
                rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
                rows.append(b"\0" + bytes(rgb))
        finally:
            got.destroy_image(ctypes.cast(image, ctypes.c_void_p))
    finally:
        x.XCloseDisplay(dpy)
    with open(path, "wb") as f:
        f.write(png(width, height, b"".join(rows)))


def png(width, height, filtered_rows):
    """An 8-bit RGB PNG of rows that each start with their filter byte."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    head = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(filtered_rows))
            + chunk(b"IEND", b""))


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong), ("obdata", ctypes.c_void_p),
                ("create_image", ctypes.c_void_p),
                ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p))]


def geometry(display, wid):
    out = display.run("xdotool", "getwindowgeometry", "--shell", wid)
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["WIDTH"]), int(values["HEIGHT"])


def exit_status_in(output):
    """The status the end-to-end program says it ended with
    (app/exit_report.hpp), in the output it shares with its driver; None
    before it has said."""
    with open(output, errors="replace") as f:
        found = re.findall(r"^program ended with status (-?\d+)$", f.read(), re.MULTILINE)
    return int(found[-1]) if found else None


def process_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie whose parent has not collected it yet has ended too.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class StepByStep(unittest.TestCase):
    """Cases that each start where the one before ended (they run in the
    order of their names): after a failure the rest is skipped, and
    `show_failure` writes what helps to see why."""

    broken = False

    def run(self, result=None):
        steps = type(self)
        if steps.broken:
            result = result or self.defaultTestResult()
            result.startTest(self)
            result.addSkip(self, "an earlier step failed")
            result.stopTest(self)
            return result
        before = len(result.failures) + len(result.errors) if result else 0
        out = super().run(result)
        if result and len(result.failures) + len(result.errors) > before:
            steps.broken = True
            self.show_failure()
        return out

    def show_failure(self):
        pass


class ProgramUnderDriver(unittest.TestCase):
    """The end-to-end build (the shipped program plus test-only methods)."""

    @classmethod
    def setUpClass(cls):
        cls.display = Display()
        cls.home = Home()
        cls.elsewhere = Elsewhere()
        cls.driver = Driver(cls.display, cls.home, ARGS.app)
        cls.wid, cls.pid = app_window(cls.display)
        wait_until("the page", lambda: cls.driver.run_async("return !!window.backend;"))

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()
        cls.elsewhere.close()
        cls.display.close()
        cls.home.remove()

    def test_window_is_400_by_700_titled_and_refuses_a_resize(self):
        d = self.display
        self.assertEqual(d.run("xdotool", "getwindowname", self.wid).strip(), "ormel.vik")
        self.assertEqual(geometry(d, self.wid), (400, 700))
        hints = d.run("xprop", "-id", self.wid, "WM_NORMAL_HINTS")
        self.assertIn("minimum size: 400 by 700", hints)
        self.assertIn("maximum size: 400 by 700", hints)
        # Both parts the desktop entry's id, which its StartupWMClass names.
        self.assertEqual(d.run("xprop", "-id", self.wid, "WM_CLASS").strip(),
                         'WM_CLASS(STRING) = "%s", "%s"' % (APP_ID, APP_ID))
        # Set once decoded, off the main thread, at the sizes X11 passes on
        # to window managers. GDK paints the largest of them into the legacy
        # icon pixmap on the main thread: the 1281-pixel original there took
        # a quarter of a second and 12.5 MiB of the program's memory.
        icons = wait_until("the window's icon", lambda: re.findall(
            r"Icon \((\d+) x (\d+)\)", d.run("xprop", "-id", self.wid, "_NET_WM_ICON", check=False)), timeout=10)
        self.assertEqual([int(w) for w, h in icons if w == h], [16, 24, 32, 48, 64, 128])
        legacy = re.search(r"bitmap id # to use for icon: (0x[0-9a-f]+)", d.run("xprop", "-id", self.wid, "WM_HINTS"))
        self.assertEqual(pixmap_size(d, int(legacy.group(1), 16)), (128, 128))
        d.run("xdotool", "windowsize", self.wid, "800", "900")
        # Give the window manager and GTK the chance to act on the request,
        # then the window must still have its size.
        time.sleep(1.0)
        self.assertEqual(geometry(d, self.wid), (400, 700))
        self.assertEqual(self.driver.run_async("return [innerWidth, innerHeight];"), [400, 700])

    def test_clipboard_takes_the_link_from_a_window_without_the_focus(self):
        # An X server takes a clipboard change from any window: the link goes
        # in at once, also while the user is in another window.
        d = self.display
        other = subprocess.Popen(["xmessage", "-title", "e2e-elsewhere", "elsewhere"], env=d.env(os.environ),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            d.activate("e2e-elsewhere")
            wait_until("the window to lose the focus", lambda: d.active_window() != self.wid)
            told = self.driver.run_async("return await backend.runtime.ClipboardSetText('e2e-x11-link');")
            self.assertIs(told, True)
            got = wait_until("the link in the clipboard", lambda: d.run(
                "xclip", "-o", "-selection", "clipboard", check=False, timeout=10), timeout=10)
            self.assertEqual(got, "e2e-x11-link")
            print("x11: clipboard without the focus told %r, xclip gave %r" % (told, got), file=sys.stderr)
        finally:
            other.kill()
            other.wait(5)
            d.run("xdotool", "windowactivate", "--sync", self.wid, check=False)

    def test_notifications_tell_the_end_of_an_upload_done_in_another_window(self):
        d = self.display
        service = NotificationService(self.home)
        other = subprocess.Popen(["xmessage", "-title", "e2e-elsewhere", "elsewhere"], env=d.env(os.environ),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        link = ("Bonjour, voici les documents promis pour la réunion de jeudi prochain : "
                "https://l.example/abc")
        try:
            # In the window, the user sees the end: nothing is sent (the
            # program's calls reach the service in order, so the first one
            # it gets is the next one below).
            d.activate("e2e-elsewhere")
            d.run("xdotool", "windowactivate", "--sync", self.wid)
            wait_until("the window in front", lambda: d.active_window() == self.wid)
            self.driver.run_async("await backend.e2e.Probe.EndUpload('seen in the window'); return true;")

            def away():
                d.activate("e2e-elsewhere")
                wait_until("the window to lose the focus",
                           lambda: d.active_window() != self.wid)
            # After a sign-in the window manager lets the window come forward
            # by itself: nothing is sent.
            d.activate("e2e-elsewhere")
            self.driver.run_async("await backend.e2e.Probe.ShowWindow(); return true;")
            wait_until("the window in front", lambda: d.active_window() == self.wid)

            # A failure: a click on the notification brings the window forward.
            away()
            self.driver.run_async("await backend.e2e.Probe.EndUpload(''); return true;")
            failed = service.next_notification()
            self.assertEqual((failed["app"], failed["summary"], failed["body"]),
                             ("ormel.vik", "Une erreur est survenue.", "Vos fichiers n’ont pas pu être envoyés."))
            self.assertEqual(failed["actions"], ["default", ""])
            service.click(failed)
            wait_until("the window in front", lambda: d.active_window() == self.wid)

            # A link: its first words, and "Copier le lien" brings the window
            # forward and the link into the clipboard, whatever the clipboard
            # held meanwhile.
            away()
            self.driver.run_async("await backend.e2e.Probe.EndUpload(%s); return true;" % json.dumps(link))
            ready = service.next_notification()
            self.assertEqual(ready["summary"], "Lien prêt")
            self.assertEqual(ready["body"], "Bonjour, voici les documents promis pour la réunion de jeudi prochain :…")
            self.assertIn("default", ready["actions"])
            self.assertIn("Copier le lien", service.buttons(ready))
            subprocess.run(["xclip", "-i", "-selection", "clipboard"], input="autre chose", text=True,
                           env=d.env(os.environ), timeout=10, check=True)
            # xclip's child takes the selection after its parent returns: a
            # click before that would have the link replaced by these words.
            wait_until("the other words in the clipboard", lambda: d.run(
                "xclip", "-o", "-selection", "clipboard", check=False, timeout=10) == "autre chose", timeout=10)
            service.click(ready, "Copier le lien")
            wait_until("the window in front", lambda: d.active_window() == self.wid)
            wait_until("the link in the clipboard", lambda: d.run(
                "xclip", "-o", "-selection", "clipboard", check=False, timeout=10) == link, timeout=10)
            print("x11: notified %r / %r, the click brought the window forward and copied the link"
                  % (ready["summary"], failed["summary"]), file=sys.stderr)
        finally:
            other.kill()
            other.wait(5)
            service.close()
            d.run("xdotool", "windowactivate", "--sync", self.wid, check=False)

    def test_first_start_runs_on_the_defaults_and_logs_the_unreachable_manifest_once(self):
        got = self.driver.run_async("""
            return [await backend.controller.UserConfigBindings.UserConfigGet(),
                    await backend.controller.SessionBindings.SessionList()];""")
        config, sessions = got
        self.assertIs(config["defaultRemote"]["autoConnect"], False)
        self.assertEqual(config["sessions"], [])
        self.assertEqual(sessions, [])
        # This build asks a loopback port where nothing answers for its
        # update manifest: one error line, and the window goes on.
        errors = wait_until("the update check's log line", lambda: [
            line for line in self.driver.log_lines() if "[ERROR :" in line])
        time.sleep(0.5)
        errors = [line for line in self.driver.log_lines() if "[ERROR :" in line]
        self.assertEqual(len(errors), 1, errors)
        self.assertRegex(errors[0], r"^Ormelvik - \d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[ERROR : .+\]$")
        self.assertEqual(self.driver.run_async("return await backend.model.Config.GetVersion();"), "0.4.1")

    def test_a_right_click_opens_no_menu(self):
        d = self.display
        d.run("xdotool", "mousemove", "--window", self.wid, "200", "600", "click", "3")
        time.sleep(1.0)
        visible = d.run("xdotool", "search", "--onlyvisible", "--pid", str(self.pid), check=False).split()
        d.run("xdotool", "key", "--clearmodifiers", "Escape")
        self.assertEqual(visible, [self.wid])

    def test_version_and_os_from_the_bound_config(self):
        got = self.driver.run_async(
            "return [await backend.model.Config.GetVersion(), await backend.model.Config.GetOS()];")
        self.assertEqual(got, ["0.4.1", "linux"])

    def test_a_blocked_call_does_not_delay_another(self):
        got = self.driver.run_async("""
            const order = [];
            const slow = backend.e2e.Probe.Sleep(2500).then((v) => order.push('slow:' + v));
            const fast = backend.model.Config.GetVersion().then((v) => order.push('fast:' + v));
            const other = backend.e2e.Probe.Sleep(10).then((v) => order.push('short:' + v));
            await Promise.all([slow, fast, other]);
            return order;""")
        self.assertEqual(got[-1], "slow:2500")
        self.assertCountEqual(got[:2], ["fast:0.4.1", "short:10"])

    def test_rejections_carry_the_error_text_only(self):
        got = self.driver.run_async("""
            const texts = [];
            for (const call of [() => backend.e2e.Probe.Sleep(),
                                () => backend.e2e.Probe.Sleep('soon'),
                                () => backend.e2e.Probe.Emit('x', '{not json')]) {
              try { await call(); texts.push('resolved'); } catch (e) { texts.push(typeof e + ':' + e); }
            }
            return texts;""")
        self.assertEqual(got[0], "string:e2e.Probe.Sleep takes 1 argument, got 0")
        self.assertTrue(got[1].startswith("string:argument 1 of e2e.Probe.Sleep: "), got[1])
        # An event payload that is not JSON is dropped by the shell, not run.
        self.assertEqual(got[2], "resolved")

    def test_back_end_events_reach_listeners_until_they_unsubscribe(self):
        got = self.driver.run_async("""
            const seen = [];
            const wait = (name) => new Promise((r) => backend.runtime.EventsOn(name, r));
            const off = backend.runtime.EventsOn('progress', (p) => seen.push(['a', p]));
            backend.runtime.EventsOn('progress', (p) => seen.push(['b', p]));
            let marker = wait('marker');
            await backend.e2e.Probe.Emit('progress', '0.5');
            await backend.e2e.Probe.Emit('progress', '{"share":1,"text":"<&>"}');
            await backend.e2e.Probe.Emit('marker', 'null');
            await marker;
            off();
            marker = wait('marker');
            await backend.e2e.Probe.Emit('progress', '0.75');
            await backend.e2e.Probe.Emit('marker', 'null');
            await marker;
            backend.runtime.EventsOff('progress');
            marker = wait('marker');
            await backend.e2e.Probe.Emit('progress', '1');
            await backend.e2e.Probe.Emit('marker', 'null');
            await marker;
            return seen;""")
        self.assertEqual(got, [["a", 0.5], ["b", 0.5],
                               ["a", {"share": 1, "text": "<&>"}], ["b", {"share": 1, "text": "<&>"}],
                               ["b", 0.75]])

    def test_navigation_elsewhere_leaves_the_page_and_opens_the_browser(self):
        start = self.driver.url()
        self.assertTrue(start.startswith("ormelvik://app/"), start)
        ways = [
            ("location", "location.href = %s;", False),
            ("link", "const a = document.createElement('a'); a.href = %s; a.textContent = 'go';"
                     " document.body.append(a); a.click(); a.remove();", False),
            # A new window needs a user's click: the driver clicks.
            ("new-window", "const a = document.createElement('a'); a.href = %s; a.target = '_blank';"
                           " a.id = 'away'; a.textContent = 'away'; a.style = 'position:fixed;top:0;left:0';"
                           " document.body.append(a);", True),
        ]
        for name, code, click in ways:
            target = "%s/%s" % (self.elsewhere.url, name)
            self.driver.run_async(code % json.dumps(target) + " return true;")
            if click:
                found = self.driver.request("POST", self.driver.path("/element"),
                                            {"using": "css selector", "value": "#away"})
                self.driver.request("POST", self.driver.path("/element/%s/click" % found[ELEMENT_KEY]), {})
                self.driver.run_async("document.getElementById('away').remove(); return true;")
            wait_until("the browser to open " + target, lambda: target in self.home.opened_urls())
            self.assertEqual(self.driver.url(), start, name)
            self.assertEqual(self.driver.run_async(
                "return await backend.model.Config.GetVersion();"), "0.4.1", name)
        # Schemes other than web and mail go nowhere.
        self.driver.run_async("location.href = 'file:///etc/passwd'; return true;")
        self.driver.run_async("backend.runtime.BrowserOpenURL('file:///etc/hosts');"
                              "backend.runtime.BrowserOpenURL('mailto:?body=Bonjour%20%C3%A0%20tous');"
                              "return true;")
        wait_until("the mail address", lambda: any(u.startswith("mailto:") for u in self.home.opened_urls()))
        self.assertEqual(self.driver.url(), start)
        self.assertEqual(self.elsewhere.hits, [])
        self.assertFalse(any(u.startswith("file:") for u in self.home.opened_urls()))

    def test_message_dialog_answers_with_the_chosen_label(self):
        cases = [
            # keys pressed, expected answer
            ("Return", "Oui_Non"),    # the default button
            ("Escape", "Plus tard"),  # closing chooses the cancel button
        ]
        for key, expected in cases:
            self.driver.run_async("""
                window.__answer = undefined;
                backend.e2e.Probe.Ask('Question e2e', ['Plus tard', 'Oui_Non'], 'Oui_Non', 'Plus tard')
                  .then((a) => { window.__answer = a; }, (e) => { window.__answer = 'failed:' + e; });
                return true;""")
            dialog = wait_until("the dialog", lambda: self.display.run(
                "xdotool", "search", "--onlyvisible", "--name", "^Question e2e$", check=False).split())[0]
            self.display.run("xdotool", "windowactivate", "--sync", dialog)
            self.display.run("xdotool", "key", "--clearmodifiers", key)
            answer = wait_until("the answer", lambda: self.driver.run_async("return window.__answer;"))
            self.assertEqual(answer, expected, key)

    def test_page_is_served_with_a_policy_that_blocks_foreign_scripts(self):
        got = self.driver.run_async("""
            const policy = [];
            document.addEventListener('securitypolicyviolation', (e) => policy.push(e.violatedDirective));
            const s = document.createElement('script');
            s.src = %s;
            const loaded = await new Promise((r) => { s.onload = () => r(true); s.onerror = () => r(false);
                                                      document.head.append(s); });
            const inline = document.createElement('script');
            inline.textContent = 'window.__inline = true;';
            document.head.append(inline);
            const frame = document.createElement('iframe');
            frame.src = 'ormelvik://app/';
            document.body.append(frame);
            await new Promise((r) => setTimeout(r, 300));
            frame.remove();
            return {loaded, inline: window.__inline === true, secure: window.isSecureContext, policy};"""
            % json.dumps(self.elsewhere.url + "/script.js"))
        self.assertFalse(got["loaded"])
        self.assertFalse(got["inline"])
        self.assertTrue(got["secure"])
        self.assertIn("frame-src", " ".join(got["policy"]))
        self.assertEqual(self.elsewhere.hits, [])

    def test_zz_closing_the_window_ends_the_program_while_a_call_blocks(self):
        # Named to run last: it ends the program.
        self.driver.run_async("backend.e2e.Probe.Sleep(60000); return true;")
        self.display.close_window(self.wid)
        wait_until("the program to end after its window closed", lambda: not process_alive(self.pid),
                   timeout=10)
        self.assertEqual(exit_status_in(self.driver.output), 0)


def window_size(view):
    """The size of what the window draws, as it told the compositor (the
    compositor's own frame around it may be larger when asked to be)."""
    rect = view["geometry"]
    return rect["width"], rect["height"]


class ProgramOnWayland(StepByStep):
    """The driven program under the headless Wayland compositor: the names
    and the size that desktops see there, and the end of the program."""

    @classmethod
    def setUpClass(cls):
        cls.compositor = Compositor()
        cls.home = Home()
        cls.driver = Driver(cls.compositor, cls.home, ARGS.app)
        cls.view = wait_until("the window on the compositor", lambda: next(
            (v for v in cls.compositor.views() if v.get("name") == "ormel.vik"), None))
        cls.pid = cls.view["pid"]
        wait_until("the page", lambda: cls.driver.run_async("return !!window.backend;"))

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()
        if process_alive(cls.pid):
            os.kill(cls.pid, signal.SIGKILL)
        cls.home.remove()

    def current(self):
        views = self.compositor.views_of(self.pid)
        self.assertEqual(len(views), 1, views)
        return views[0]

    def test_a_app_id_is_the_desktop_entry_id(self):
        self.assertEqual(self.current()["app_id"], APP_ID)
        print("wayland: app id %s" % self.current()["app_id"], file=sys.stderr)

    def test_b_window_is_400_by_700_and_keeps_that_size(self):
        view = self.current()
        self.assertEqual(window_size(view), (400, 700))
        # The compositor floats a window whose smallest and largest sizes are
        # one, rather than tiling it to the output's size.
        self.assertEqual(view["type"], "floating_con")
        self.compositor.swaymsg("[pid=%d] resize set 800 900" % self.pid)
        time.sleep(1.0)
        self.assertEqual(window_size(self.current()), (400, 700))
        self.assertEqual(self.driver.run_async("return [innerWidth, innerHeight];"), [400, 700])
        print("wayland: size %s, after a resize to 800x900: %s" % (window_size(view), window_size(self.current())),
              file=sys.stderr)

    def wl_paste(self):
        out = subprocess.run(["wl-paste", "--no-newline"], env=self.home.env(self.compositor.env(os.environ)),
                             capture_output=True, text=True, timeout=10)
        return out.stdout if out.returncode == 0 else None

    def test_c_clipboard_waits_for_the_focus(self):
        # The compositor takes a clipboard change only from the window the
        # user is in: away from it, the link waits and the page is told it
        # is not in yet; back in it, the link goes in and the page hears so.
        self.driver.run_async("window.__copied = [];"
                              " backend.runtime.EventsOn('clipboard', (t) => window.__copied.push(t)); return true;")
        self.compositor.swaymsg("workspace", "e2e-elsewhere")
        wait_until("the window to lose the focus", lambda: not self.current()["focused"]
                   and self.driver.run_async("return !document.hasFocus();"))
        told = self.driver.run_async("return await backend.runtime.ClipboardSetText('e2e-wayland-link');")
        self.assertIs(told, False)
        time.sleep(0.5)
        away = self.wl_paste()
        self.assertNotEqual(away, "e2e-wayland-link")
        self.assertEqual(self.driver.run_async("return window.__copied;"), [])
        self.compositor.swaymsg("[pid=%d] focus" % self.pid)
        back = wait_until("the link in the clipboard once the window has the focus",
                          lambda: self.wl_paste() == "e2e-wayland-link" and self.wl_paste())
        self.assertEqual(self.driver.run_async("return window.__copied;"), ["e2e-wayland-link"])
        # With the focus, the copy is at once.
        self.assertIs(self.driver.run_async("return await backend.runtime.ClipboardSetText('e2e-focused-link');"),
                      True)
        wait_until("the second link in the clipboard", lambda: self.wl_paste() == "e2e-focused-link")
        print("wayland: clipboard without the focus told %r, wl-paste gave %r; with it back: %r"
              % (told, away, back), file=sys.stderr)

    def test_d_after_the_sign_in_a_notification_leads_back_to_the_window(self):
        # The compositor does not let the window take the focus after the
        # browser's return: a notification says the sign-in is done.
        service = NotificationService(self.home)
        try:
            self.compositor.swaymsg("workspace", "e2e-browser")
            wait_until("the window to lose the focus", lambda: not self.current()["focused"])
            self.driver.run_async("await backend.e2e.Probe.ShowWindow(); return true;")
            notice = service.next_notification()
            self.assertEqual((notice["app"], notice["summary"]), ("ormel.vik", "Connexion réussie"))
            self.assertEqual(notice["actions"], ["default", ""])
            # The click runs the program's action, which asks for the focus;
            # whether the compositor gives it without a token from the
            # notification service (which this GLib does not pass on) is its
            # call. Recorded, and the program goes on.
            service.click(notice)
            self.assertEqual(service.next_line("the click")["invoked"], notice["id"])
            time.sleep(0.5)
            view = self.current()
            print("wayland: after the sign-in notified %r; its click left the window focused=%s urgent=%s"
                  % (notice["summary"], view["focused"], view.get("urgent")), file=sys.stderr)
            # In the window already: nothing is sent (the next thing the
            # service gets is what follows).
            self.compositor.swaymsg("[pid=%d] focus" % self.pid)
            wait_until("the window's focus", lambda: self.current()["focused"])
            self.driver.run_async("await backend.e2e.Probe.ShowWindow(); return true;")
            self.compositor.swaymsg("workspace", "e2e-browser")
            wait_until("the window to lose the focus", lambda: not self.current()["focused"])
            self.driver.run_async("await backend.e2e.Probe.EndUpload(''); return true;")
            self.assertEqual(service.next_notification()["summary"], "Une erreur est survenue.")
        finally:
            service.close()
            self.compositor.swaymsg("[pid=%d] focus" % self.pid)

    def test_z_closing_the_window_ends_the_program(self):
        # As the window's close button does: the compositor asks the window
        # to close.
        self.driver.run_async("backend.e2e.Probe.Sleep(60000); return true;")
        self.compositor.swaymsg("[pid=%d] kill" % self.pid)
        wait_until("the program to end after its window closed", lambda: not process_alive(self.pid),
                   timeout=10)
        wait_until("the compositor to drop the window", lambda: not self.compositor.views_of(self.pid), timeout=10)
        print("wayland: closed, the program ended", file=sys.stderr)


def visible_windows(display):
    return display.run("xdotool", "search", "--onlyvisible", "--name", "^ormel\\.vik$", check=False).split()


class OneProgramPerSession(unittest.TestCase):
    """A later launch in the same session hands its files and the focus to
    the running window and ends; without a session bus each runs alone."""

    def make_files(self, root):
        folder = os.path.join(root, "dossier")
        os.makedirs(os.path.join(folder, "sous"))
        for path, text in (("lettre.txt", "a"), ("dossier/b.txt", "b"), ("dossier/sous/c.txt", "c")):
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        return folder

    def test_a_later_launch_on_x11_hands_over_its_files_and_ends(self):
        display, home = Display(), Home()
        try:
            driver = Driver(display, home, ARGS.app)
            try:
                wid, pid = app_window(display)
                wait_until("the page", lambda: driver.run_async("return !!window.backend;"))
                driver.run_async("window.__heard = []; window.addEventListener('shell-files-waiting',"
                                 " (e) => window.__heard.push(e.detail)); return true;")
                files = os.path.join(home.root, "files")
                folder = self.make_files(files)
                # Another program's window has the focus, as the file manager's
                # or the terminal's would.
                other = subprocess.Popen(["xmessage", "-name", "autre", "-title", "autre", "autre"],
                                         env=display.env(os.environ), stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
                self.addCleanup(lambda: (other.terminate(), other.wait(10)))
                other_wid = display.activate("autre")
                self.assertEqual(display.active_window(), other_wid)
                # A path relative to the launch's own folder, a folder, and a
                # name that is no file, which is left out.
                later = subprocess.run([os.path.abspath(ARGS.app), "lettre.txt", folder, "absent.txt"],
                                       env=home.env(display.env(os.environ)), cwd=files,
                                       capture_output=True, timeout=60)
                self.assertEqual(later.returncode, 0, later.stderr.decode(errors="replace")[-2000:])
                self.assertEqual(visible_windows(display), [wid])
                # Brought to the front for the launch.
                wait_until("the window to take the focus", lambda: display.active_window() == wid, timeout=10)
                # No drop zone shows yet (nobody signed in): the files wait,
                # and the page hears how many.
                self.assertEqual(wait_until("the page to hear of the files", lambda: driver.run_async(
                    "return window.__heard.length ? window.__heard : null;")), [2])
                print("x11: a later launch ended %d, windows shown: %d" % (later.returncode,
                                                                          len(visible_windows(display))),
                      file=sys.stderr)
            finally:
                driver.close()
        finally:
            display.close()
            home.remove()

    def test_b_a_later_launch_on_wayland_ends_and_the_first_ends_with_status_0(self):
        compositor, home = Compositor(), Home()
        env = home.env(compositor.env(os.environ))
        first = subprocess.Popen([ARGS.app], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_until("the window on the compositor", lambda: compositor.views_of(first.pid), timeout=60)
            later = subprocess.run([ARGS.app, os.path.join(home.root, "data")], env=env,
                                   capture_output=True, timeout=60)
            self.assertEqual(later.returncode, 0, later.stderr.decode(errors="replace")[-2000:])
            self.assertEqual([v["app_id"] for v in compositor.views() if v["app_id"] == APP_ID], [APP_ID])
            compositor.swaymsg("[pid=%d] kill" % first.pid)
            self.assertEqual(first.wait(10), 0)
            print("wayland: a later launch ended %d; the first ended %d once closed" % (later.returncode,
                                                                                        first.returncode),
                  file=sys.stderr)
        finally:
            if first.poll() is None:
                first.kill()
                first.wait(5)
            home.remove()

    def test_c_without_a_session_bus_each_launch_runs_alone(self):
        display, home = Display(), Home()
        env = home.env(display.env(os.environ))
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(home.root, "no-bus")
        programs = []
        try:
            for _ in range(2):
                programs.append(subprocess.Popen([ARGS.app], env=env, stdout=subprocess.DEVNULL,
                                                 stderr=subprocess.DEVNULL))
            shown = wait_until("two windows", lambda: len(visible_windows(display)) == 2 and visible_windows(display),
                               timeout=60)
            pids = {int(display.run("xdotool", "getwindowpid", w).strip()) for w in shown}
            self.assertEqual(pids, {p.pid for p in programs})
        finally:
            for p in programs:
                if p.poll() is None:
                    p.terminate()
                    try:
                        p.wait(10)
                    except subprocess.TimeoutExpired:
                        p.kill()
            display.close()
            home.remove()


class ShippedProgram(unittest.TestCase):
    """The program as shipped: the same bridge, and no test-only methods."""

    def test_shipped_program_binds_the_page_objects_only(self):
        # The shipped program checks for updates at start: only where this
        # build points it at loopback may a test run it.
        if not ARGS.shipped_manifest.startswith(("http://127.0.0.1:", "http://localhost:")):
            self.skipTest("this build's update manifest is not on loopback: " + ARGS.shipped_manifest)
        display, home = Display(), Home()
        try:
            driver = Driver(display, home, ARGS.shipped)
            try:
                wait_until("the page", lambda: driver.run_async("return !!window.backend;"))
                got = driver.run_async("""return [await backend.model.Config.GetVersion(),
                                                  typeof backend.e2e, Object.keys(backend).sort()];""")
                self.assertEqual(got[0], "0.4.1")
                self.assertEqual(got[1], "undefined")
                self.assertIn("runtime", got[2])
                # A picture of the window for whoever looks, once the page has
                # settled and painted.
                time.sleep(1.0)
                driver.run_async("await new Promise((r) => requestAnimationFrame(() =>"
                                 " requestAnimationFrame(r))); return true;")
                wid, _ = app_window(display)
                window_picture(display, wid, os.path.join(ARGS.out, "shipped-window.png"))
            finally:
                driver.close()
        finally:
            display.close()
            home.remove()


class ProgramWithoutAutomation(unittest.TestCase):
    """A build without ORMELVIK_AUTOMATION, as installed and packaged: it
    ignores WEBKIT_INSPECTOR_SERVER."""

    AUTOMATION_CALL = "webkit_web_context_set_automation_allowed"

    @staticmethod
    def imports(binary):
        out = subprocess.run(["nm", "-D", "--undefined-only", binary], capture_output=True,
                             text=True, timeout=60, check=True).stdout
        return {line.split()[-1] for line in out.splitlines() if line.strip()}

    def test_it_carries_no_automation_code(self):
        # The driven build calls WebKit to allow automation; this one never
        # links that call.
        for binary, driven in ((ARGS.app, True), (ARGS.shipped, True), (ARGS.no_automation, False)):
            self.assertEqual(self.AUTOMATION_CALL in self.imports(binary), driven, binary)

    def test_launched_by_the_driver_it_opens_its_window_and_accepts_no_session(self):
        display, home = Display(), Home()
        env = home.env(display.env(os.environ))
        port = free_port()
        driver = subprocess.Popen(["WebKitWebDriver", "--port=%d" % port], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        outcome = {}

        def ask_for_session():
            caps = {"capabilities": {"alwaysMatch": {
                "webkitgtk:browserOptions": {"binary": ARGS.no_automation, "args": []}}}}
            req = urllib.request.Request("http://127.0.0.1:%d/session" % port,
                                         data=json.dumps(caps).encode(), method="POST",
                                         headers={"Content-Type": "application/json"})
            try:
                with urllib.request.urlopen(req, timeout=120) as resp:
                    outcome["session"] = json.loads(resp.read()).get("value", {}).get("sessionId")
            except Exception as e:  # refused, or cut off when the driver goes
                outcome["error"] = str(e)

        asking = threading.Thread(target=ask_for_session)
        try:
            wait_until("the driver", lambda: driver_ready(port))
            asking.start()
            # The driver starts the program with WEBKIT_INSPECTOR_SERVER set
            # and waits to reach it at that address.
            wid, pid = app_window(display)
            self.assertEqual(geometry(display, wid), (400, 700))
            with open("/proc/%d/environ" % pid, "rb") as f:
                environ = dict(v.split(b"=", 1) for v in f.read().split(b"\0") if b"=" in v)
            host, inspector = environ[b"WEBKIT_INSPECTOR_SERVER"].decode().rsplit(":", 1)
            end = time.monotonic() + 5
            while time.monotonic() < end:
                with socket.socket() as s:
                    self.assertNotEqual(s.connect_ex((host, int(inspector))), 0,
                                        "something listens at WEBKIT_INSPECTOR_SERVER")
                time.sleep(0.2)
            self.assertTrue(process_alive(pid), "the program ended")
            self.assertNotIn("session", outcome)
        finally:
            driver.terminate()
            try:
                driver.wait(5)
            except subprocess.TimeoutExpired:
                driver.kill()
            display.close()  # the program ends with its display
            if asking.ident:
                asking.join(130)
            home.remove()
        self.assertFalse(outcome.get("session"), "a session was created")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--shipped", required=True)
    parser.add_argument("--no-automation", required=True, help="the program built without automation")
    parser.add_argument("--shipped-manifest", required=True, help="the shipped build's manifest URL")
    parser.add_argument("--notification-service", required=True, help="tests/e2e/notification_service.cpp, built")
    parser.add_argument("--out", default=tempfile.gettempdir(), help="folder for screenshots")
    ARGS, rest = parser.parse_known_args()
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(1))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
