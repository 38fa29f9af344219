#!/usr/bin/env python3
"""End to end in the real window, as people use it: with the keyboard and
the mouse of the display (xdotool), read through the accessibility tree that
screen readers read (AT-SPI), with files and folders picked in the system's
chooser and dropped from another program. No driver: under WebKitWebDriver
the web view answers every file picker itself and never shows one.

    page_e2e.py --app PATH_TO_ormelvik_e2e --drag-source PATH_TO_ormelvik_drag_source \\
        --devservice DEVSERVICE_DIR [--node NODE]

Runs in a D-Bus session (scripts/in-test-session.sh), whose accessibility
bus the program joins, against the stand-in service, which signs the user in
through the stand-in browser. Needs the system's Python with PyGObject and
the AT-SPI and GTK typelibs. Every wait is bounded; all traffic stays on
127.0.0.1.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import gi

gi.require_version("Atspi", "2.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Atspi, Gdk, GdkX11, GLib  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import flow_e2e  # noqa: E402
from window_e2e import Display, StepByStep, app_window, process_alive, require_callback_port, wait_until  # noqa: E402

ARGS = None
HERE = os.path.dirname(os.path.abspath(__file__))
NBSP = "\u00a0"
NNBSP = "\u202f"


def pin_accessibility_bus():
    """Names the test session's accessibility bus to this process and to the
    program it starts. Left to itself the library would first read the bus
    from the X display's root window, where any session bus of another test
    (those that give the program one of its own) may have written its own
    bus: the test would then look for the page where the program is not."""
    if os.environ.get("AT_SPI_BUS_ADDRESS") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        return
    out = subprocess.run(["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus",
                          "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
                         capture_output=True, text=True, timeout=30)
    if out.returncode == 0 and out.stdout.strip():
        os.environ["AT_SPI_BUS_ADDRESS"] = out.stdout.strip()


pin_accessibility_bus()

# The library gives an application 0.8 s to answer each call by default; a
# web process that is busy drawing on a loaded machine can take longer, which
# is slowness, not a fault of the page.
Atspi.set_timeout(10_000, 30_000)


def settled(read):
    """A read of the tree that is made again when a call fails: a node can go
    away between being listed and being asked (a screen changed under the
    walk), and a busy page can miss even the longer deadline. Bounded."""
    def again(*args):
        for attempt in range(5):
            try:
                return read(*args)
            except GLib.Error:
                if attempt == 4:
                    raise
                time.sleep(0.5)
    return again


class Page:
    """The program's page as its accessibility tree shows it."""

    def __init__(self, pid):
        self.pid = pid
        self.document = wait_until("the page in the accessibility tree", self._document, timeout=60)

    @settled
    def _document(self):
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_process_id() == self.pid:
                app.clear_cache()
                return next((n for n in walk(app) if n.get_role() == Atspi.Role.DOCUMENT_WEB), None)
        return None

    def nodes(self):
        """Every node of the page. On a loaded machine the document read
        before has stopped answering at times (its application "no longer
        exists") while the program ran on: the page is then looked up again
        from the desktop, and the walk starts from the document found."""
        try:
            self.document.clear_cache()
            return list(walk(self.document))
        except GLib.Error:
            now = self._document()
            if now is None or now == self.document:
                raise
            self.document = now
            return list(walk(now))

    @settled
    def focused(self):
        """Role and name of what holds the focus inside the page (the
        document itself says it is focused too)."""
        inside = [n for n in self.nodes()[1:] if n.get_state_set().contains(Atspi.StateType.FOCUSED)]
        return (role(inside[-1]), name_of(inside[-1])) if inside else None

    @settled
    def live(self):
        """What the page's polite live region says."""
        for node in self.nodes():
            if (node.get_attributes() or {}).get("live") == "polite":
                return text_of(node)
        return None

    @settled
    def landmarks(self):
        """The page's landmarks, each with the names of the buttons in it."""
        found = {}
        for node in self.nodes():
            if node.get_role() == Atspi.Role.LANDMARK:
                kind = (node.get_attributes() or {}).get("xml-roles", "")
                found[kind] = [name_of(n) for n in walk(node) if n.get_role() == Atspi.Role.PUSH_BUTTON]
        return found

    @settled
    def box_of(self, kind, name):
        """Where the first node of role `kind` named `name` stands on the
        screen: x, y, width, height."""
        for node in self.nodes():
            if node.get_role() == kind and name_of(node) == name:
                box = node.get_extents(Atspi.CoordType.SCREEN)
                return box.x, box.y, box.width, box.height
        return None

    @settled
    def listed_files(self):
        """The list of files to send as a screen reader reads it: each item's
        lines (its folder, when it came from one, and its name)."""
        for node in self.nodes():
            if node.get_role() == Atspi.Role.LIST and name_of(node) == "Fichiers à envoyer":
                return [text_of(item).split("\n") for item in children(node)]
        return []

    def wait_focus(self, heading, timeout=30):
        """Waits until `heading` holds the focus: a new screen has come. The
        web view names a heading in capitals when it is shown in capitals."""
        def on_it():
            at = self.focused()
            return at is not None and at[0] == "heading" and at[1].casefold() == heading.casefold()
        try:
            wait_until("the focus on " + heading, on_it, timeout=timeout, step=0.2)
        except AssertionError:
            raise AssertionError("focus on %r, not on the heading %r" % (self.focused(), heading))


def walk(node):
    yield node
    for child in children(node):
        yield from walk(child)


def children(node):
    found = []
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            found.append(child)
    return found


def role(node):
    return node.get_role_name()


def name_of(node):
    return (node.get_name() or "").strip()


def text_of(node):
    """The node's text without the marks that stand for its children."""
    try:
        text = Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
    except Exception:  # no text interface
        return ""
    return text.replace("\ufffc", "").strip()


class RealWindow(StepByStep):
    """One program, signed in once; the cases run in order on it."""

    @classmethod
    def setUpClass(cls):
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            raise unittest.SkipTest("no D-Bus session: run through scripts/in-test-session.sh")
        cls.scratch = tempfile.mkdtemp(prefix="ormelvik-page-e2e-")
        flow_e2e.ARGS = argparse.Namespace(node=ARGS.node, devservice=ARGS.devservice)
        cls.display = Display()
        cls.home = flow_e2e.SigningHome()
        cls.service = flow_e2e.DevService(cls.scratch, "service")
        cls.home.point_at(cls.service)
        env = cls.home.env(cls.display.env(os.environ))
        cls.log = open(os.path.join(cls.scratch, "program.log"), "wb")
        cls.program = subprocess.Popen([ARGS.app], env=env, stdout=cls.log, stderr=subprocess.STDOUT)
        cls.wid, _ = app_window(cls.display)
        cls.page = Page(cls.program.pid)
        cls.files = cls.make_files()

    @classmethod
    def tearDownClass(cls):
        for name in ("program",):
            proc = getattr(cls, name, None)
            if proc and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
        for closing in ("service", "display"):
            if hasattr(cls, closing):
                getattr(cls, closing).close()
        if hasattr(cls, "home"):
            cls.home.remove()
        if hasattr(cls, "log"):
            cls.log.close()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    @classmethod
    def make_files(cls):
        """Folders as a desktop leaves them, and loose files."""
        root = os.path.join(cls.scratch, "fichiers")
        layout = {
            "choisi/plan.txt": b"plan",
            "choisi/photos/IMG_0001.jpg": os.urandom(70_000),
            "choisi/Thumbs.db": b"clutter",
            "glisse/IMG_0001.jpg": os.urandom(60_000),
            "glisse/sous/notes.txt": b"notes",
            "glisse/desktop.ini": b"clutter",
            "seul.txt": b"seul",
            "tard.txt": b"tard",
            "plus/x.txt": b"x",
        }
        for path, data in layout.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "wb") as f:
                f.write(data)
        return root

    def show_failure(self):
        self.log.flush()
        with open(self.log.name, errors="replace") as f:
            sys.stderr.write("--- program log ---\n" + f.read()[-4000:] + "\n")

    def picture(self, name):
        """A picture of the window for whoever looks, where --out says."""
        if not ARGS.out:
            return
        display = Gdk.Display.open(self.display.name)
        window = GdkX11.X11Window.foreign_new_for_display(display, int(self.wid))
        shot = Gdk.pixbuf_get_from_window(window, 0, 0, window.get_width(), window.get_height())
        shot.savev(os.path.join(ARGS.out, name), "png", [], [])
        display.close()

    def key(self, *keys):
        self.display.run("xdotool", "windowactivate", "--sync", self.wid)
        for k in keys:
            self.display.run("xdotool", "key", "--clearmodifiers", k)
            time.sleep(0.15)

    def tab_to(self, wanted):
        """Tabs until `wanted` (a button's or field's name) holds the focus."""
        for _ in range(15):
            self.key("Tab")
            at = self.page.focused()
            if at and at[1] == wanted:
                return
        raise AssertionError("Tab never reached %r; the focus is on %r" % (wanted, self.page.focused()))

    def wait_live(self, words, timeout=20):
        try:
            wait_until("the live region to say " + words, lambda: words in (self.page.live() or ""),
                       timeout=timeout, step=0.2)
        except AssertionError:
            raise AssertionError("the live region says %r, not %r" % (self.page.live(), words))

    def test_1_signs_in_with_the_keyboard_each_screen_focused_and_said(self):
        self.page.wait_focus("Type de compte")
        self.wait_live("Type de compte")
        self.tab_to("Entreprise Compte organisation")
        self.key("Return")
        self.page.wait_focus("Adresse Ormel.Vik de votre entreprise")
        self.key("Escape")
        self.page.wait_focus("Type de compte")
        self.tab_to("ormel.vik Compte individuel")
        self.key("Return")
        self.page.wait_focus("Fichiers à envoyer")
        self.wait_live("Fichiers à envoyer")
        # The account's buttons in the banner, the screen in the main part.
        marks = self.page.landmarks()
        self.assertEqual(marks.get("banner"), ["Ouvrir le tableau de bord", "Se déconnecter"], marks)
        self.assertIn("Choisir des fichiers", marks.get("main", []), marks)

    def test_2_picks_a_folder_in_the_systems_chooser(self):
        self.tab_to("Ou choisissez un dossier")
        self.key("Return")
        self.display.activate("Choisissez un dossier", timeout=20)
        # Into the folder by its path (Delete drops what the chooser offers
        # to complete), then "Ajouter" takes the folder that is open.
        self.display.run("xdotool", "key", "--clearmodifiers", "ctrl+l")
        self.display.run("xdotool", "type", "--delay", "20", os.path.join(self.files, "choisi") + "/")
        time.sleep(0.5)
        for k in ("Delete", "Return", "alt+a"):
            self.display.run("xdotool", "key", "--clearmodifiers", k)
            time.sleep(0.3)
        self.wait_live("2" + NBSP + "fichiers ajoutés.")
        # The loose file first, then level by level; the desktop's clutter
        # left out; each with its folder so that same names part.
        self.assertEqual(self.page.listed_files(), [["choisi/", "plan.txt"], ["choisi/photos/", "IMG_0001.jpg"]])

    def test_3_takes_a_drop_of_a_folder_and_a_file_from_another_program(self):
        source = subprocess.Popen(
            [ARGS.drag_source, "source-de-fichiers",
             os.path.join(self.files, "glisse"), os.path.join(self.files, "seul.txt")],
            env=self.display.env(os.environ))
        try:
            src = self.display.activate("source-de-fichiers", timeout=20)
            self.display.run("xdotool", "windowmove", "--sync", src, "700", "100")
            # A drag the window system loses now and then: try again.
            for _ in range(3):
                self.drag(src)
                try:
                    self.wait_live("3" + NBSP + "fichiers ajoutés.", timeout=10)
                    break
                except AssertionError:
                    continue
            else:
                self.fail("the drop never arrived; the live region says %r" % self.page.live())
        finally:
            source.terminate()
            source.wait(10)
        self.assertEqual(self.page.listed_files(), [
            ["choisi/", "plan.txt"], ["choisi/photos/", "IMG_0001.jpg"],
            ["seul.txt"], ["glisse/", "IMG_0001.jpg"], ["glisse/sous/", "notes.txt"]])

    def test_3b_takes_a_file_and_a_folder_from_a_later_launch(self):
        # As the file manager's "Open with" or a terminal does: the later
        # launch hands them to this window and ends.
        env = self.home.env(self.display.env(os.environ))
        later = subprocess.run([ARGS.app, os.path.join(self.files, "plus"), os.path.join(self.files, "tard.txt")],
                               env=env, capture_output=True, timeout=60)
        self.assertEqual(later.returncode, 0, later.stderr.decode(errors="replace")[-2000:])
        # No window of its own (GTK names the program's untitled windows, a
        # drag's for one, after the program too).
        shown = self.display.run("xdotool", "search", "--onlyvisible", "--name", "^ormel\\.vik$", check=False).split()
        self.assertEqual({self.display.run("xdotool", "getwindowpid", w, check=False).strip() for w in shown},
                         {str(self.program.pid)})
        self.wait_live("2" + NBSP + "fichiers ajoutés.")
        self.assertEqual(self.page.listed_files(), [
            ["choisi/", "plan.txt"], ["choisi/photos/", "IMG_0001.jpg"],
            ["seul.txt"], ["glisse/", "IMG_0001.jpg"], ["glisse/sous/", "notes.txt"],
            ["tard.txt"], ["plus/", "x.txt"]])

    def drag(self, src):
        def centre(wid):
            out = self.display.run("xdotool", "getwindowgeometry", "--shell", wid)
            v = dict(line.split("=", 1) for line in out.split())
            return int(v["X"]) + int(v["WIDTH"]) // 2, int(v["Y"]) + int(v["HEIGHT"]) // 2
        sx, sy = centre(src)
        wx, wy = centre(self.wid)
        target = (wx, wy - 150)  # the drop zone, in the window's upper half
        run = self.display.run
        run("xdotool", "mousemove", "--sync", str(sx), str(sy))
        run("xdotool", "mousedown", "1")
        for i in range(1, 11):
            x = sx + (target[0] - sx) * i // 10
            y = sy + (target[1] - sy) * i // 10
            run("xdotool", "mousemove", "--sync", str(x), str(y))
            time.sleep(0.1)
        run("xdotool", "mousemove", "--sync", str(target[0] + 5), str(target[1] + 5))
        time.sleep(0.5)
        run("xdotool", "mouseup", "1")

    def test_4_sends_what_was_picked_and_dropped_and_says_the_outcome(self):
        self.tab_to("Créez votre lien Ormelvik")
        self.key("Return")
        self.page.wait_focus("Bravo" + NNBSP + "!", timeout=60)
        self.wait_live("Vos fichiers ont bien été enregistrés.")
        links = self.service.links()
        self.assertEqual(len(links), 1)
        folder, link = links[0]
        sent = [os.path.join(self.files, p) for p in (
            "choisi/plan.txt", "choisi/photos/IMG_0001.jpg", "seul.txt", "glisse/IMG_0001.jpg",
            "glisse/sous/notes.txt", "tard.txt", "plus/x.txt")]
        self.assertEqual([d["filename"] for d in link["documents"]], [os.path.basename(p) for p in sent])
        for doc, path in zip(link["documents"], sent):
            with open(path, "rb") as mine, open(os.path.join(folder, doc["file"]), "rb") as stored:
                self.assertEqual(stored.read(), mine.read(), path)
        # Standing alone, the success screen is the main part itself.
        self.assertEqual(list(self.page.landmarks()), ["main"])
        # All of it inside the window in this web view too, its last button
        # above the window's bottom edge.
        self.picture("real-success.png")
        out = self.display.run("xdotool", "getwindowgeometry", "--shell", self.wid)
        win = {k: int(v) for k, v in (line.split("=", 1) for line in out.split()) if k in ("X", "Y", "WIDTH", "HEIGHT")}
        last = wait_until("the button Recommencer", lambda: self.page.box_of(Atspi.Role.PUSH_BUTTON, "Recommencer"))
        self.assertLessEqual(last[1] + last[3], win["Y"] + win["HEIGHT"], (last, win))
        self.tab_to("Recommencer")
        self.key("Return")
        self.page.wait_focus("Fichiers à envoyer")
        # The files of a link that was made are not offered again.
        self.assertEqual(self.page.listed_files(), [])

    def test_5_files_given_while_signed_out_come_with_the_next_sign_in(self):
        self.tab_to("Se déconnecter")
        self.key("Return")
        self.page.wait_focus("Connexions récentes")
        # No drop zone on the account screens: the files wait for one.
        env = self.home.env(self.display.env(os.environ))
        later = subprocess.run([ARGS.app, os.path.join(self.files, "seul.txt"), os.path.join(self.files, "plus")],
                               env=env, capture_output=True, timeout=60)
        self.assertEqual(later.returncode, 0, later.stderr.decode(errors="replace")[-2000:])
        self.tab_to("ormel.vik demo@ormelvik.test")
        self.key("Return")
        self.page.wait_focus("Fichiers à envoyer")
        self.wait_live("2" + NBSP + "fichiers ajoutés.")
        self.assertEqual(self.page.listed_files(), [["seul.txt"], ["plus/", "x.txt"]])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--devservice", required=True)
    parser.add_argument("--drag-source", required=True, help="the ormelvik_drag_source program")
    parser.add_argument("--node", default=shutil.which("node") or "node")
    parser.add_argument("--out", help="folder for pictures of the window")
    ARGS, rest = parser.parse_known_args()
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(1))
    require_callback_port()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
