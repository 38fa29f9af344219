#!/usr/bin/env python3
"""End to end: files that the page hands to the window whole. The real
program against the stand-in service (as in flow_e2e.py), signed in once;
files picked in the page must reach the service byte for byte without one
chunk write; a cancel must stop the program's own read of a large file at
once; bodies that the window refuses must leave it answering; a file removed
after it was picked must be named to the user. Files dropped from another
program reach the page through its folder picker, as files on disk (the
window shell hands the picker the drop); under the driver the web view
answers every picker itself, so page_e2e.py, which runs without one, is
where they are dropped.

    whole_file_e2e.py --app PATH_TO_ormelvik_flow_e2e --devservice DIR \\
        [--node NODE] [--port N]

Only the standard library; every wait is bounded; all traffic stays on
127.0.0.1.
"""
import argparse
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import flow_e2e  # noqa: E402
from flow_e2e import App, DevService, SigningHome, KEYRING, SUCCESS, DROP_SCREEN, sha256_of  # noqa: E402
from window_e2e import Display, process_alive, require_callback_port, wait_until  # noqa: E402

ARGS = None
MIB = 1 << 20
# The stand-in takes bodies at this rate: a large file takes many seconds,
# the small ones go at once.
UPLOAD_RATE = 2 * MIB
PROGRESS = "Création du lien en cours..."

# From now on, counts the page's posts to the upload address (with their
# answers) and its chunk writes: the two roads a file can take.
WATCH_ROADS = """
  if (!window.__roads) {
    window.__roads = {posts: [], chunks: 0};
    const fetchBefore = window.fetch;
    window.fetch = function (address, init) {
      const answer = fetchBefore.apply(this, arguments);
      if (String(address).startsWith('/upload/')) {
        const post = {address: String(address), status: null};
        window.__roads.posts.push(post);
        answer.then((r) => { post.status = r.status; }, () => { post.status = 'rejected'; });
      }
      return answer;
    };
    const upload = backend.controller.UploadBindings;
    const writeBefore = upload.WriteFileChunk;
    upload.WriteFileChunk = function () {
      window.__roads.chunks++;
      return writeBefore.apply(this, arguments);
    };
  }
  window.__roads.posts = [];
  window.__roads.chunks = 0;
  return true;"""


def posted_keys(post):
    """The file keys that a post to the upload address names, in order."""
    return post["address"].split("?")[0].rsplit("/", 1)[1].split(",")


def real_time_threads(pid):
    """[(thread name, policy)] of the threads of `pid` in a real-time class."""
    found = []
    for stat in glob.glob("/proc/%d/task/*/stat" % pid):
        try:
            with open(stat) as f:
                text = f.read()
        except OSError:
            continue  # the thread ended
        name = text[text.index("(") + 1:text.rindex(")")]
        policy = int(text[text.rindex(")") + 1:].split()[38])
        if policy in (1, 2):  # SCHED_FIFO, SCHED_RR
            found.append((name, policy))
    return found


def holds_open(pid, path):
    """True when process `pid` has `path` open."""
    for fd in glob.glob("/proc/%d/fd/*" % pid):
        try:
            if os.readlink(fd) == path:
                return True
        except OSError:
            pass
    return False


class WholeFiles(unittest.TestCase):
    """Signed in once; the cases run in order and share the program."""

    app = None

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="ormelvik-whole-")
        cls.display = Display()
        cls.home = SigningHome()
        cls.env = cls.home.env(cls.display.env(os.environ))
        subprocess.run(["secret-tool", "clear", *KEYRING], env=cls.env, timeout=20)
        try:
            cls.service = DevService(cls.scratch, "service", port=ARGS.port, upload_rate=UPLOAD_RATE)
            cls.home.point_at(cls.service)
            cls.app = App(cls.display, cls.home)
            cls.app.wait_text("Type de compte")
            cls.app.click("//button[.//*[normalize-space(.)='Compte individuel']]")
            cls.app.wait_text(DROP_SCREEN, timeout=60)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.app:
            cls.app.close()
            cls.app = None
        if getattr(cls, "service", None):
            cls.service.close()
        cls.display.close()
        subprocess.run(["secret-tool", "clear", *KEYRING], env=cls.env, timeout=20)
        cls.home.remove()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def make_file(self, name, size):
        path = os.path.join(self.scratch, "files", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            for _ in range(size // MIB):
                f.write(os.urandom(MIB))
            f.write(os.urandom(size % MIB))
        return path

    def roads(self):
        return self.app.js("return window.__roads;")

    def send_and_check(self, paths):
        """Creates the link for the listed files and checks what the service stored."""
        app = self.app
        before = len(self.service.links())
        app.js(WATCH_ROADS)
        app.click_button("Créez votre lien Ormelvik")
        app.wait_text(SUCCESS, timeout=120)
        links = self.service.links()
        self.assertEqual(len(links), before + 1)
        folder, link = links[-1]
        self.assertEqual([d["filename"] for d in link["documents"]], [os.path.basename(p) for p in paths])
        for doc, path in zip(link["documents"], paths):
            self.assertEqual(doc["size"], os.path.getsize(path), doc["filename"])
            self.assertEqual(sha256_of(os.path.join(folder, doc["file"])), sha256_of(path), doc["filename"])
        roads = self.roads()
        # All of them in one body: a post costs a round trip, many files one.
        self.assertEqual([(p["status"], posted_keys(p)) for p in roads["posts"]],
                         [(200, ["file%d" % (i + 1) for i in range(len(paths))])], roads)
        self.assertEqual(roads["chunks"], 0, "a file went chunk by chunk")
        # A click on a screen still sliding in can land beside its button.
        wait_until("the success screen to settle", lambda: app.js("return document.getAnimations().length === 0;"),
                   timeout=10)
        app.click_button("Recommencer")
        app.wait_text(DROP_SCREEN)

    def test_1_picked_files_go_whole(self):
        paths = [self.make_file("Rapport d'été — ñ.pdf", 3 * MIB + 7), self.make_file("vide.txt", 0),
                 self.make_file("données.bin", 70001)]
        self.app.pick_files(paths)
        for path in paths:
            self.app.wait_text(os.path.basename(path))
        self.send_and_check(paths)

    def test_2_no_thread_of_the_program_runs_real_time(self):
        # After an upload, when the web view's receive queues all run. One
        # of them made real-time and spinning on a lock held by an ordinary
        # thread kept that thread off its core: on two cores the program
        # burnt both for seconds. The test session runs as root, where the
        # program could.
        self.assertEqual(real_time_threads(self.app.pid), [])

    def test_3_a_cancel_stops_the_programs_read_of_the_file(self):
        app = self.app
        big = self.make_file("gros fichier.bin", 40 * UPLOAD_RATE)  # some 40 s at the stand-in's rate
        app.pick_files([big])
        app.wait_text("gros fichier.bin")
        app.js(WATCH_ROADS)
        app.click_button("Créez votre lien Ormelvik")
        app.wait_text(PROGRESS)
        incoming = os.path.join(self.service.data, "links", ".incoming-*")
        wait_until("bytes reaching the service", lambda: glob.glob(os.path.join(incoming, "files", "*")),
                   timeout=20)
        # The program reads the file itself: that is the whole-file road.
        wait_until("the program reading the file", lambda: holds_open(app.pid, big), timeout=10)
        self.assertEqual(self.roads()["chunks"], 0)
        app.click_button("Annuler")
        started = time.monotonic()
        wait_until("the program to let go of the file", lambda: not holds_open(app.pid, big), timeout=10,
                   step=0.05)
        let_go = time.monotonic() - started
        self.assertLess(let_go, 3.0, "the read went on %.1f s after the cancel" % let_go)
        wait_until("the page's post to settle", lambda: self.roads()["posts"][0]["status"] is not None, timeout=10)
        self.assertEqual(self.roads()["posts"][0]["status"], 500)
        wait_until("the progress screen to leave", lambda: PROGRESS not in app.text(), timeout=20, step=0.25)
        self.assertIn("Créez votre lien Ormelvik", app.text())
        if "gros fichier.bin" in app.text():
            app.click_button("Retirer gros fichier.bin")
        wait_until("the big file off the list", lambda: "gros fichier.bin" not in app.text(), timeout=10)
        wait_until("the service to drop the broken upload", lambda: not glob.glob(incoming), timeout=20)

    def test_4_refused_bodies_leave_the_program_answering(self):
        app = self.app
        got = app.js("""
            const post = async (address, body) => (await fetch(address, {method: 'POST', body})).status;
            const form = (v) => { const f = new FormData(); f.append('file', v, 'x'); return f; };
            const t = await backend.controller.UploadBindings.Init(['file1']);
            return [
              await post('/upload/not-the-transfer/file1?size=3', form(new Blob(['abc']))),
              await post('/upload/' + t + '/file1?size=3', new Blob(['abc'])),
              await post('/upload/' + t + '/file9?size=3', form(new Blob(['abc']))),
              await post('/upload/' + t + '/file1', form(new Blob(['abc']))),
              await post('/upload/' + t + '/file1,file1?size=3,3', form(new Blob(['abc']))),
              await post('/upload/' + t + '/file1,file2?size=3', form(new Blob(['abc']))),
              await post('/upload/' + t + '/file1,file9?size=3,3', form(new Blob(['abc']))),
            ];""")
        self.assertEqual(got, [409, 415, 409, 404, 404, 404, 409])
        self.assertTrue(process_alive(app.pid))
        self.assertEqual(app.js("return await backend.model.Config.GetVersion();"), "0.4.1")
        # And the next transfer goes whole as usual.
        path = self.make_file("après.txt", 1000)
        app.pick_files([path])
        app.wait_text("après.txt")
        self.send_and_check([path])

    def test_5_a_file_removed_after_it_was_picked_is_named(self):
        app = self.app
        kept = self.make_file("gardé.txt", 5000)
        gone = self.make_file("supprimé.pdf", 300001)
        app.pick_files([kept, gone])
        app.wait_text("supprimé.pdf")
        os.remove(gone)
        before = len(self.service.links())
        app.js(WATCH_ROADS)
        app.click_button("Créez votre lien Ormelvik")
        app.wait_text("Le fichier «\u202fsupprimé.pdf\u202f» ne peut plus être lu.", timeout=60)
        roads = self.roads()
        # The program read both in one body and said the removed file was
        # the reason; the page did not try their chunks.
        self.assertEqual([(p["status"], posted_keys(p)) for p in roads["posts"]], [(422, ["file1", "file2"])], roads)
        self.assertEqual(roads["chunks"], 0)
        self.assertEqual(len(self.service.links()), before)
        app.click_button("Réessayer")
        wait_until("the files back on the list", lambda: app.chips() == ["gardé.txt", "supprimé.pdf"], timeout=30)
        marked = app.js("return [...document.querySelectorAll('ul[aria-label=\"Fichiers à envoyer\"] li')]"
                        ".map((li) => li.getAttribute('aria-invalid'));")
        self.assertEqual(marked, [None, "true"])
        app.click_button("Retirer supprimé.pdf")
        wait_until("the removed file off the list", lambda: app.chips() == ["gardé.txt"], timeout=10)
        self.send_and_check([kept])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--devservice", required=True)
    parser.add_argument("--node", default=shutil.which("node") or "node")
    parser.add_argument("--port", type=int, default=0,
                        help="the stand-in's port, where the program asks for its update manifest")
    ARGS, rest = parser.parse_known_args()
    flow_e2e.ARGS = ARGS
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(1))
    require_callback_port()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
