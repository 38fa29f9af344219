#!/usr/bin/env python3
"""End to end: the real program against the stand-in service (devservice/),
driven by WebKitWebDriver on a display of its own, with the session's
gnome-keyring and a stand-in "system browser" that records the addresses it
is given and signs in through every authorization address it receives.

    flow_e2e.py --app PATH_TO_ormelvik --devservice DEVSERVICE_DIR [--node NODE]

The program is pointed at the stand-in by the configuration file of a
throwaway home ("defaultRemote"). The cases run in order and share one home:
each starts from what the one before left. Only the standard library; every
wait is bounded; all traffic stays on 127.0.0.1.
"""
import argparse
import ctypes
import glob
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import (Display, Driver, Home, StepByStep, app_window, exit_status_in, process_alive,  # noqa: E402
                        require_callback_port, wait_until)

ARGS = None
ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"
KEYRING = ("service", "ormelvik-desktop", "account", "token")
CLIENT_ID = "e2e-desktop-client"
UPLOAD_RATE = 1 << 20  # bytes per second
DROP_SCREEN = "Déposez vos fichiers"
SUCCESS = "Vos fichiers ont bien été enregistrés."


def end_process(proc):
    """Asks a process to end, and makes it end after 10 s."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(5)


class DevService:
    """One instance of the stand-in service on a free loopback port, with a
    data folder of its own."""

    def __init__(self, root, name, port=0, **settings):
        self.root = os.path.join(root, name)
        self.data = os.path.join(self.root, "data")
        os.makedirs(self.data)
        self.log_path = os.path.join(self.root, "service.log")
        self.log = open(self.log_path, "ab")
        self.start(str(port), settings)

    def start(self, port, settings):
        # A fixed port may still be held by another run on this machine:
        # wait for it, a bounded time.
        end = time.monotonic() + 180
        while True:
            mark = os.path.getsize(self.log_path)
            try:
                return self._start(port, settings)
            except AssertionError:
                busy = "EADDRINUSE" in self.log_text()[mark:]
                if port == "0" or not busy or time.monotonic() > end:
                    raise
                time.sleep(2)

    def _start(self, port, settings):
        ready = os.path.join(self.root, "ready.json")
        if os.path.exists(ready):
            os.remove(ready)
        env = dict(os.environ)
        env.update(DEVSERVICE_PORT=port, DEVSERVICE_READY_FILE=ready, DEVSERVICE_DATA_DIR=self.data,
                   DEVSERVICE_CLIENT_ID=CLIENT_ID, DEVSERVICE_AUTO_LOGIN="demo@ormelvik.test")
        env.update({"DEVSERVICE_" + k.upper(): str(v) for k, v in settings.items()})
        self.proc = subprocess.Popen([ARGS.node, "src/main.js"], cwd=ARGS.devservice, env=env,
                                     stdout=self.log, stderr=subprocess.STDOUT,
                                     start_new_session=True)

        def is_ready():
            if self.proc.poll() is not None:
                raise AssertionError("the stand-in service ended:\n" + self.log_text())
            try:
                with open(ready) as f:
                    return json.load(f)
            except (FileNotFoundError, ValueError):
                return None
        got = wait_until("the stand-in service", is_ready, timeout=60)
        self.base_url, self.port = got["baseUrl"], got["port"]

    def restart(self, **settings):
        """Same port, same data (its tokens too), new settings."""
        self.stop()
        self.start(str(self.port), settings)

    def log_text(self):
        self.log.flush()
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def links(self):
        """The stored links, oldest first."""
        found = []
        for path in glob.glob(os.path.join(self.data, "links", "*", "link.json")):
            with open(path) as f:
                found.append((os.path.getmtime(path), os.path.dirname(path), json.load(f)))
        return [(folder, link) for _, folder, link in sorted(found, key=lambda t: t[0])]

    def stop(self):
        end_process(self.proc)

    def close(self):
        self.stop()
        self.log.close()


def selection_owner(display, selection):
    """The X window that owns `selection` on the display, 0 for none."""
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XGetSelectionOwner.restype = ctypes.c_ulong
    x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x.XOpenDisplay(display.name.encode())
    if not dpy:
        raise AssertionError("cannot open display " + display.name)
    try:
        return x.XGetSelectionOwner(dpy, x.XInternAtom(dpy, selection.encode(), 0))
    finally:
        x.XCloseDisplay(dpy)


class ClipboardManager:
    """The desktop's clipboard manager (xfsettingsd): it takes over the
    clipboard of a program that hands it over as it ends."""

    def __init__(self, display, env):
        self.display = display
        self.log = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(["xfsettingsd", "--disable-wm-check"], env=env,
                                     stdout=self.log, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        try:
            wait_until("the clipboard manager",
                       lambda: self._alive() and selection_owner(display, "CLIPBOARD_MANAGER"),
                       timeout=60, step=0.2)
        except AssertionError:
            self.close()
            raise

    def _alive(self):
        if self.proc.poll() is not None:
            self.log.seek(0)
            raise AssertionError("the clipboard manager ended: " +
                                 self.log.read().decode(errors="replace")[-2000:])
        return True

    def close(self):
        end_process(self.proc)
        self.log.close()


def clipboard(display):
    """The clipboard's text, or None when nobody serves it."""
    try:
        out = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=display.env(os.environ),
                             capture_output=True, timeout=10)
    except subprocess.TimeoutExpired:
        return None
    return out.stdout.decode(errors="replace") if out.returncode == 0 else None


class SigningHome(Home):
    """The throwaway home, whose "system browser" also signs in: given an
    authorization address on loopback, it follows every redirect (cookies
    kept, as a browser would) down to the program's callback."""

    def __init__(self):
        # The sign-in keeps its token in the test session's keyring, on its
        # bus. The tests that sign in share the lock of the callback port, so
        # no two of them have a program on that bus at once.
        super().__init__(own_bus=False)
        self.browser_log = os.path.join(self.root, "browser.log")
        jar = os.path.join(self.root, "cookies.txt")
        with open(os.path.join(self.root, "fake-browser.sh"), "w") as f:
            f.write('#!/bin/sh\n'
                    'printf "%%s\\n" "$1" >> "%s"\n'
                    'case "$1" in\n'
                    '  http://127.0.0.1:*/oauth2/auth\\?*)\n'
                    '    curl -sS -L --max-redirs 20 --max-time 30 -c "%s" -b "%s" -o /dev/null'
                    ' -w "%%{http_code} %%{url_effective}\\n" "$1" >> "%s" 2>&1 ;;\n'
                    'esac\n' % (self.opened, jar, jar, self.browser_log))

    def browser_signs_in(self, signs_in):
        """Whether the "system browser" goes through the sign-in, or only
        notes the address it was given (a user who leaves the browser)."""
        script = os.path.join(self.root, "fake-browser.sh")
        if not signs_in:
            os.replace(script, script + ".signing")
            with open(script, "w") as f:
                f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % self.opened)
            os.chmod(script, 0o755)
        elif os.path.exists(script + ".signing"):
            os.replace(script + ".signing", script)

    def point_at(self, service):
        """Writes the configuration file that points the program at a service."""
        folder = os.path.join(self.root, "config", "ormelvik")
        os.makedirs(folder, exist_ok=True)
        base = service.base_url
        with open(os.path.join(folder, "config.json"), "w") as f:
            json.dump({"defaultRemote": {
                "baseUrl": base,
                "oauth2Config": {"AuthURL": base + "/oauth2/auth", "TokenURL": base + "/oauth2/token",
                                 "ClientID": CLIENT_ID, "Audience": base}}}, f)

    def config(self):
        with open(os.path.join(self.root, "config", "ormelvik", "config.json")) as f:
            return json.load(f)

    def sign_ins(self):
        return [u for u in self.opened_urls() if "/oauth2/auth?" in u]


def write_manifest(path, version):
    """The stand-in's update manifest ({baseUrl} is its own address)."""
    with open(path + ".new", "w") as f:
        json.dump({"apps": {"widget": {
            "latest": version, "config": {"oss": ["linux"], "archs": ["all"]},
            "versions": [{"os": "linux", "arch": "all", "version": version,
                          "downloadUrl": "{baseUrl}/download/ormelvik-" + version}]}}}, f)
    os.replace(path + ".new", path)


def keyring_lookup(env):
    out = subprocess.run(["secret-tool", "lookup", *KEYRING], env=env, capture_output=True,
                         text=True, timeout=20)
    return out.stdout if out.returncode == 0 else None


class App:
    """The program, started by a fresh WebKitWebDriver session."""

    def __init__(self, display, home):
        self.display = display
        self.driver = Driver(display, home, ARGS.app)
        self.wid, self.pid = app_window(display)
        wait_until("the page", lambda: self.driver.run_async("return !!window.backend;"), timeout=30)

    def js(self, body):
        got = self.driver.run_async(body)
        if isinstance(got, dict) and "__error" in got:
            raise AssertionError("page script failed: " + got["__error"])
        return got

    def text(self):
        # textContent, not innerText: what the page says, whatever its case styling.
        return self.js("return document.body.textContent;")

    def wait_text(self, *texts, timeout=30):
        """Waits until the page shows one of `texts`; returns which."""
        def shown():
            page = self.text()
            return next((t for t in texts if t in page), None)
        try:
            return wait_until(" or ".join(map(repr, texts)), shown, timeout=timeout, step=0.25)
        except AssertionError:
            raise AssertionError("the page never showed %r; it shows: %r" % (texts, self.text()))

    def find(self, xpath):
        return self.driver.request("POST", self.driver.path("/element"),
                                   {"using": "xpath", "value": xpath})[ELEMENT_KEY]

    def click(self, xpath, timeout=15):
        """Clicks like a user, once the element takes clicks (a screen that is
        still sliding in may not) and stands still: the driver clicks where
        the element was when it looked, and the frame slides in by exactly
        the gap between its two header buttons."""
        end = time.monotonic() + timeout
        wait_until("the screens to stop sliding", lambda: self.js(
            "return document.getAnimations().every((a) => a instanceof CSSAnimation"
            " || a instanceof CSSTransition || a.playState !== 'running');"), timeout=timeout)
        while True:
            try:
                element = self.find(xpath)
                self.driver.request("POST", self.driver.path("/element/%s/click" % element), {})
                return
            except AssertionError:
                if time.monotonic() > end:
                    raise
                time.sleep(0.3)

    def click_button(self, label, timeout=15):
        self.click("//button[normalize-space(.)=%s or @aria-label=%s]" % (xq(label), xq(label)), timeout)

    def pick_files(self, paths):
        element = self.find("//input[@type='file' and @name='file']")
        self.driver.request("POST", self.driver.path("/element/%s/value" % element),
                            {"text": "\n".join(paths)})

    def clipboard(self):
        return clipboard(self.display)

    def chips(self):
        """The names on the drop screen's list of files."""
        return self.js("return [...document.querySelectorAll("
                       "'ul[aria-label=\"Fichiers à envoyer\"] li [data-file-name]')].map((n) => n.textContent);")

    def close_window(self, timeout=10):
        """Closes the window as a user does, through the window manager
        (failing when the window stays); gives the seconds the program took to
        end from the moment its window was gone, None when it still ran
        `timeout` seconds later."""
        self.display.close_window(self.wid)
        gone = time.monotonic()
        try:
            wait_until("the program to end", lambda: not process_alive(self.pid), timeout=timeout)
        except AssertionError:
            return None
        return time.monotonic() - gone

    def exit_status(self):
        """What the program said it ended with; None before it has."""
        return exit_status_in(self.driver.output)

    def close(self):
        self.driver.close()
        try:
            wait_until("the program to end", lambda: not process_alive(self.pid), timeout=10)
        except AssertionError:
            os.kill(self.pid, signal.SIGKILL)


def xq(text):
    """An XPath string literal for text holding no double quote."""
    return '"%s"' % text


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


class SignInAndSend(StepByStep):
    """A user's way through the program, step by step."""

    app = None

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="ormelvik-flow-")
        cls.display = Display()
        cls.home = SigningHome()
        cls.env = cls.home.env(cls.display.env(os.environ))
        subprocess.run(["secret-tool", "clear", *KEYRING], env=cls.env, timeout=20)
        cls.manifest = os.path.join(cls.scratch, "repo.json")
        write_manifest(cls.manifest, "0.4.1")
        cls.second = None
        cls.clipboard_manager = None
        try:
            # Slowed enough that a large upload can be canceled halfway, fast
            # enough that small ones finish at once.
            cls.service = DevService(cls.scratch, "service", port=ARGS.port, upload_rate=UPLOAD_RATE,
                                     manifest_file=cls.manifest)
            cls.clipboard_manager = ClipboardManager(cls.display, cls.env)
        except BaseException:
            if getattr(cls, "service", None):
                cls.service.close()
            cls.display.close()
            cls.home.remove()
            raise
        cls.home.point_at(cls.service)

    @classmethod
    def tearDownClass(cls):
        if cls.app:
            cls.app.close()
        cls.service.close()
        if cls.second:
            cls.second.close()
        cls.clipboard_manager.close()
        cls.display.close()
        subprocess.run(["secret-tool", "clear", *KEYRING], env=cls.env, timeout=20)
        cls.home.remove()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def show_failure(self):
        sys.stderr.write("--- stand-in service log ---\n%s\n--- browser log ---\n" %
                         self.service.log_text()[-4000:])
        try:
            with open(self.home.browser_log) as f:
                sys.stderr.write(f.read()[-2000:])
        except FileNotFoundError:
            pass
        if SignInAndSend.app:
            sys.stderr.write("\n--- program log ---\n")
            with open(SignInAndSend.app.driver.output, errors="replace") as f:
                sys.stderr.write(f.read()[-6000:])

    @classmethod
    def start_app(cls):
        if cls.app:
            cls.app.close()
            cls.app = None
        cls.app = App(cls.display, cls.home)
        return cls.app

    def test_1_first_start_shows_the_account_type(self):
        app = self.start_app()
        app.wait_text("Type de compte")
        self.assertIn("Compte individuel", app.text())
        self.assertIn("Compte organisation", app.text())
        self.assertIsNone(keyring_lookup(self.env))
        self.assertEqual(self.home.opened_urls(), [])

    def test_2_the_individual_account_signs_in(self):
        app = self.app
        app.click("//button[.//*[normalize-space(.)='Compte individuel']]")
        app.wait_text("Déposez vos fichiers", timeout=60)
        self.assertEqual(len(self.home.sign_ins()), 1)
        self.assertTrue(self.home.sign_ins()[0].startswith(self.service.base_url + "/oauth2/auth?"))

        # The configuration file holds the session; the keyring its token.
        config = self.home.config()
        sessions = config["sessions"]
        self.assertEqual(len(sessions), 1)
        session = sessions[0]
        self.assertTrue(session["id"])
        self.assertEqual(session["baseUrl"], self.service.base_url)
        self.assertEqual(session["user"]["email"], "demo@ormelvik.test")
        self.assertEqual(session["user"]["organization"]["name"], "ormel.vik")
        stored = json.loads(keyring_lookup(self.env) or "null")
        self.assertIsNotNone(stored, "no keyring entry")
        self.assertEqual(stored["sessionId"], session["id"])
        self.assertTrue(stored["token"]["access_token"])
        self.assertTrue(stored["token"]["refresh_token"])

    def make_file(self, name, size):
        path = os.path.join(self.scratch, "files", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(os.urandom(size))
        return path

    def test_3_two_picked_files_make_a_link(self):
        app = self.app
        paths = [self.make_file("Rapport d'été — Ørsted ñ.pdf", 300_000),
                 self.make_file("données.bin", 70_001)]
        app.pick_files(paths)
        for path in paths:
            app.wait_text(os.path.basename(path))
        app.click_button("Créez votre lien Ormelvik")
        app.wait_text(SUCCESS, timeout=60)

        links = self.service.links()
        self.assertEqual(len(links), 1)
        folder, link = links[0]
        self.assertEqual(link["account"], "demo@ormelvik.test")
        self.assertEqual(link["recipientCount"], 1)
        self.assertEqual([d["filename"] for d in link["documents"]], [os.path.basename(p) for p in paths])
        for doc, path in zip(link["documents"], paths):
            with open(path, "rb") as sent, open(os.path.join(folder, doc["file"]), "rb") as stored:
                self.assertEqual(stored.read(), sent.read(), doc["filename"])

        text = "Bonjour, je vous transmets 2 documents avec ormel.vik : " + link["url"]
        wait_until("the link in the clipboard", lambda: app.clipboard() == text, timeout=10)
        SignInAndSend.link_text = text
        # The screen shows the link too, and that it is in the clipboard.
        self.assertIn(link["url"], app.text())
        self.assertIn("Le lien a directement été copié dans votre presse-papier.", app.text())

    def test_4_a_restart_signs_in_without_the_browser(self):
        opened = len(self.home.opened_urls())
        # The user closes the window before pasting the link: the desktop's
        # clipboard manager has it, and the program still ends at once.
        app = self.app
        took = app.close_window()
        self.assertIsNotNone(took, "the program did not end within 10 s after its window closed")
        self.assertLess(took, 8, "the program took %.1f s to end after its window closed" % (took or 0))
        self.assertEqual(app.exit_status(), 0)
        self.assertEqual(clipboard(self.display), self.link_text)
        app.driver.close()
        SignInAndSend.app = None
        app = self.start_app()
        shown = app.wait_text(DROP_SCREEN, "Type de compte", "Connexions récentes", timeout=60)
        self.assertEqual(shown, DROP_SCREEN)
        self.assertEqual(len(self.home.opened_urls()), opened, "the browser was opened")

    def start_slow_upload(self, name):
        """Sends one file of some 24 s at the slowed rate until its bytes reach the service; the
        folder pattern of the service's upload under way."""
        app = self.app
        big = self.make_file(name, 24 * UPLOAD_RATE)
        app.pick_files([big])
        app.wait_text(name)
        app.click_button("Créez votre lien Ormelvik")
        app.wait_text("Création du lien en cours...")
        incoming = os.path.join(self.service.data, "links", ".incoming-*")
        wait_until("bytes reaching the service", lambda: glob.glob(os.path.join(incoming, "files", "*")),
                   timeout=20)
        return incoming

    def test_5_a_canceled_upload_leaves_nothing_and_the_next_one_works(self):
        app = self.app
        incoming = self.start_slow_upload("gros fichier.bin")
        started = time.monotonic()
        app.click_button("Annuler")
        # Back on the drop screen once the progress screen has slid away.
        wait_until("the progress screen to leave",
                   lambda: "Création du lien en cours..." not in app.text(), timeout=20, step=0.25)
        self.assertLess(time.monotonic() - started, 20)
        self.assertIn("Créez votre lien Ormelvik", app.text())
        # The file is still there to send again.
        self.assertEqual(app.chips(), ["gros fichier.bin"])
        app.click_button("Retirer gros fichier.bin")
        wait_until("the big file off the list", lambda: "gros fichier.bin" not in app.text(), timeout=10)
        wait_until("the service to drop the broken upload", lambda: not glob.glob(incoming), timeout=20)
        self.assertEqual(len(self.service.links()), 1)

        small = self.make_file("après.txt", 1000)
        app.pick_files([small])
        app.wait_text("après.txt")
        app.click_button("Créez votre lien Ormelvik")
        app.wait_text(SUCCESS, timeout=60)
        links = self.service.links()
        self.assertEqual(len(links), 2)
        self.assertEqual([d["filename"] for d in links[-1][1]["documents"]], ["après.txt"])
        app.click_button("Recommencer")
        app.wait_text(DROP_SCREEN)

    def test_5b_a_failed_transfer_of_40_files_is_sent_again_as_it_was(self):
        app = self.app
        paths = [self.make_file("lot/pièce %02d.bin" % i, 20_000 + 1_500 * i) for i in range(1, 41)]
        names = [os.path.basename(p) for p in paths]
        total = sum(os.path.getsize(p) for p in paths)
        app.pick_files(paths)
        wait_until("the 40 files on the list", lambda: app.chips() == names, timeout=30)
        before = len(self.service.links())

        # The service goes away in the middle of the upload.
        app.click_button("Créez votre lien Ormelvik")
        incoming = os.path.join(self.service.data, "links", ".incoming-*")
        wait_until("bytes reaching the service", lambda: glob.glob(os.path.join(incoming, "files", "*")),
                   timeout=30)
        self.service.stop()
        app.wait_text("Une erreur est survenue.", timeout=60)
        # Back, with a quota the 40 files do not fit in: refused before the
        # body is read, and the page says so.
        self.service.restart(upload_rate=UPLOAD_RATE, manifest_file=self.manifest, quota_bytes=total // 2)
        app.click_button("Réessayer")
        wait_until("the 40 files back on the list", lambda: app.chips() == names, timeout=30)
        app.click_button("Créez votre lien Ormelvik")
        app.wait_text("Quota de stockage dépassé", timeout=60)
        self.assertIn("Veuillez supprimer des liens précédents ou contacter un administrateur pour continuer.",
                      app.text())
        # And with room again, the same files go through at once, exactly.
        self.service.restart(upload_rate=UPLOAD_RATE, manifest_file=self.manifest)
        app.click_button("Réessayer")
        wait_until("the 40 files back on the list", lambda: app.chips() == names, timeout=30)
        app.click_button("Créez votre lien Ormelvik")
        app.wait_text(SUCCESS, timeout=90)
        links = self.service.links()
        self.assertEqual(len(links), before + 1)
        folder, link = links[-1]
        self.assertEqual([d["filename"] for d in link["documents"]], names)
        for doc, path in zip(link["documents"], paths):
            self.assertEqual(sha256_of(os.path.join(folder, doc["file"])), sha256_of(path), doc["filename"])
        app.click_button("Recommencer")
        app.wait_text(DROP_SCREEN)

    def test_5c_closing_the_window_mid_upload_ends_the_program(self):
        app = self.app
        incoming = self.start_slow_upload("interrompu.bin")
        # A bound on a hang, not on speed: the upload's threads and waits end
        # with the window, and the program returns from main by itself.
        took = app.close_window(timeout=30)
        self.assertIsNotNone(took, "the program still ran 30 s after its window closed mid-upload")
        self.assertEqual(app.exit_status(), 0)
        app.driver.close()
        SignInAndSend.app = None
        wait_until("the service to drop the broken upload", lambda: not glob.glob(incoming), timeout=20)
        app = self.start_app()
        app.wait_text(DROP_SCREEN, timeout=60)

    def test_6_sign_out_shows_the_account_list(self):
        app = self.app
        app.click_button("Se déconnecter")
        app.wait_text("Connexions récentes")
        # The list of accounts comes in after its heading.
        app.wait_text("demo@ormelvik.test")
        self.assertNotIn("access_token", keyring_lookup(self.env) or "")

    def test_6b_closing_the_window_mid_sign_in_ends_the_program(self):
        app = self.app
        # The user goes to the browser and never signs in there.
        self.home.browser_signs_in(False)
        try:
            asked = len(self.home.sign_ins())
            app.click_button("Ajouter un compte")
            app.wait_text("Compte individuel")
            app.click("//button[.//*[normalize-space(.)='Compte individuel']]")
            wait_until("the browser to be opened", lambda: len(self.home.sign_ins()) > asked, timeout=30)
            took = app.close_window(timeout=30)
            self.assertIsNotNone(took, "the program still ran 30 s after its window closed mid-sign-in")
            self.assertEqual(app.exit_status(), 0)
            app.driver.close()
            SignInAndSend.app = None
        finally:
            self.home.browser_signs_in(True)
        app = self.start_app()
        app.wait_text("Connexions récentes", timeout=60)
        app.wait_text("demo@ormelvik.test")

    def test_7_a_moved_account_signs_in_at_its_new_instance(self):
        app = self.app
        cls = SignInAndSend
        cls.second = DevService(self.scratch, "second")
        self.service.restart(upload_rate=UPLOAD_RATE, manifest_file=self.manifest,
                             moved_account="demo@ormelvik.test",
                             moved_to=cls.second.base_url)
        app.click_button("Ajouter un compte")
        app.wait_text("Ajouter un compte", "Compte individuel")
        app.click("//button[.//*[normalize-space(.)='Compte individuel']]")

        self.display.activate("Compte migré", timeout=60)
        self.display.run("xdotool", "key", "--clearmodifiers", "Return")

        app.wait_text(DROP_SCREEN, timeout=60)
        sign_ins = self.home.sign_ins()
        self.assertTrue(sign_ins[-2].startswith(self.service.base_url + "/oauth2/auth?"), sign_ins)
        self.assertTrue(sign_ins[-1].startswith(cls.second.base_url + "/oauth2/auth?"), sign_ins)
        bases = [s["baseUrl"] for s in self.home.config()["sessions"]]
        self.assertIn(cls.second.base_url, bases)
        stored = json.loads(keyring_lookup(self.env) or "null")
        session = next(s for s in self.home.config()["sessions"] if s["id"] == stored["sessionId"])
        self.assertEqual(session["baseUrl"], cls.second.base_url)

    def test_8_a_newer_version_asks_and_opens_its_download_address(self):
        write_manifest(self.manifest, "0.5.0")
        opened = len(self.home.opened_urls())
        app = self.start_app()
        self.display.activate("Mise à jour automatique", timeout=60)
        self.display.run("xdotool", "key", "--clearmodifiers", "Return")  # "Oui", the default
        download = self.service.base_url + "/download/ormelvik-0.5.0"
        wait_until("the download address in the browser",
                   lambda: download in self.home.opened_urls()[opened:], timeout=20)
        self.assertEqual(self.home.opened_urls()[opened:], [download])
        app.wait_text(DROP_SCREEN, "Connexions récentes", "Type de compte", timeout=30)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--devservice", required=True)
    parser.add_argument("--node", default=shutil.which("node") or "node")
    parser.add_argument("--port", type=int, default=0,
                        help="the stand-in's port, where the program asks for its update manifest")
    ARGS, rest = parser.parse_known_args()
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(1))
    require_callback_port()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
