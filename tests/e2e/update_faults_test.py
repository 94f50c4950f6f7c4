"""Faults injected into the data update of the real fenru (tmux, 80 x 25): at every step a
stand-in interpreter kills itself, before or after running the step's command line, or hangs
FENRU up there (SIGHUP, then kills itself). Every database listed before must then be present
and whole (its old bytes or the server's newer ones, by SHA-256), at once when FENRU lived on,
after the next start when it did not; a success screen only where the folder really is updated;
and the next update must complete. Then a server that sends short, lies about a size, dies
mid-file or answers 426; Esc during a slow download; two FENRUs on one folder, one held just
before its ERASE while the other tries; a folder at or below C:\TEMPA, a file of the user's
named C:\TEMPA, and databases that differ only in case. Disk-full cases run on a small tmpfs
as root. The tally of all faults is printed at the end.

Usage: update_faults_test.py <path of the fenru executable>
"""

import concurrent.futures
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import types
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
from servers import FaultyFtpServer, FtpServer  # noqa: E402
from standin import standin  # noqa: E402
from tmuxscreen import Session  # noqa: E402

FENRU = None
TALLY = {"injected": 0, "survived": 0, "lost": 0}

MENU = "Press a letter key to select from menu"
COMPLETED = "Update and folder housecleaning completed"
OLD_STAMP = b"01-01-2020\r\n"
LIST = b"A.AVC\r\nB.AVC\r\n"
LOCAL = {"A.AVC": b"database A, version 1", "B.AVC": b"database B", "C.AVC": b"unlisted"}
SERVED = {"A.AVC": b"database A, version 2", "B.AVC": b"database B", "XIR.SET": LIST}

# Every command line of the update, with which of its occurrences is the step.
STEPS = [
    ("fetch", "wget -N --no-remove-listing ", 1),
    ("clear TEMPA", "DELTREE /Y C:\\TEMPA", 1),
    ("make TEMPA", "MD C:\\TEMPA", 1),
    ("save A.AVC", "COPY A.AVC C:\\TEMPA", 1),
    ("save B.AVC", "COPY B.AVC C:\\TEMPA", 1),
    ("erase", "ERASE *.AVC", 1),
    ("restore", "COPY C:\\TEMPA\\*.*", 1),
    ("remove TEMPA", "DELTREE /Y C:\\TEMPA", 2),
]

def sha(data):
    return hashlib.sha256(data).hexdigest()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data, age=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    if age is not None:
        t = time.time() - age
        os.utime(path, (t, t))


def today():
    return time.strftime("%m-%d-%Y", time.gmtime())


class Folder:
    """A drive C: with the scanner folder C:\\AV (or another), its databases two hours old."""

    def __init__(self, drive_c, tmp, server, sub="AV"):
        self.drive = drive_c
        self.tmp = tmp
        self.av = os.path.join(drive_c, sub)
        os.makedirs(self.av, exist_ok=True)
        os.symlink("/usr/bin/wget", os.path.join(self.av, "WGET.EXE"))
        write(os.path.join(self.av, "QEBDOS32.EXE"), b"scanner")
        write(os.path.join(self.av, "XIR.SET"), LIST, age=7200)
        for name, data in LOCAL.items():
            write(os.path.join(self.av, name), data, age=7200)
        write(os.path.join(self.av, "UPDATE$"), OLD_STAMP)
        self.before = {n: sha(LOCAL[n]) for n in ("A.AVC", "B.AVC")}
        self.newer = {n: sha(SERVED[n]) for n in ("A.AVC", "B.AVC")}
        # The real interpreter runs every line, except at the step a session's fault names.
        bin_dir = os.path.dirname(FENRU)
        self.env = {
            "FENRU_DRIVE_C": drive_c,
            "FENRU_UPDATE_HOST": server.address,
            "TZ": "UTC",
            "HOME": tmp,
            **standin(bin_dir, real=os.path.join(bin_dir, "fenru-command"),
                      log=os.path.join(tmp, "commands.log")),
        }

    def path(self, *names):
        return os.path.join(self.av, *names)

    def whole(self):
        """The listed databases that are not here with their old or newer bytes."""
        bad = []
        for name, old in self.before.items():
            p = self.path(name)
            if not os.path.exists(p) or sha(read(p)) not in (old, self.newer[name]):
                bad.append(name)
        return bad

    def session(self, **fault):
        env = dict(self.env)
        env.update(fault)
        return Session([FENRU], cwd=self.av, env=env)


def settle_to_menu(s, timeout=30):
    """Answers every key wait until the main menu; returns every screen seen on the way."""
    seen = []
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        ended = s.exit_status() is not None
        text = s.text()
        if text != last:
            seen.append(text)
            last = text
        if ended:
            return seen, False
        if MENU in text:
            return seen, True
        if "ress any key" in text or "PRESS ANY KEY" in text:
            s.send("Enter")
            # One Enter a screen: a second one typed ahead would answer the next screen unseen.
            wait = time.monotonic() + 15
            while s.text() == text and s.exit_status() is None and time.monotonic() < wait:
                time.sleep(0.05)
            continue
        time.sleep(0.05)
    raise AssertionError("no main menu:\n" + (last or ""))


def fenru_pid(s):
    """The pid of the fenru below the session's shell (it started it, so it may signal it)."""
    exe = os.path.realpath(FENRU)
    todo = [s.display("#{pane_pid}")]
    while todo:
        pid = todo.pop()
        try:
            if os.path.realpath("/proc/%s/exe" % pid) == exe:
                return int(pid)
            with open("/proc/%s/task/%s/children" % (pid, pid)) as f:
                todo.extend(f.read().split())
        except OSError:
            continue
    raise AssertionError("no fenru below the session")


def tearDownModule():
    print("\nfaults injected: %d, survived: %d, databases lost: %d"
          % (TALLY["injected"], TALLY["survived"], TALLY["lost"]), file=sys.stderr)


class FaultRig(unittest.TestCase):
    """An update server for the class, and the check that a folder recovers."""
    tally = TALLY

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="fenru-faults-")
        ftp = os.path.join(cls.root, "ftp")
        for name, data in SERVED.items():
            write(os.path.join(ftp, "updates", name), data,
                  age=3600 if name != "B.AVC" else 86400)
        cls.server = FtpServer(ftp).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def check_recovers(self, folder):
        """The next start puts back what is missing, and the next update completes."""
        with folder.session() as s:
            seen, menu = settle_to_menu(s)
            self.assertTrue(menu, "\n".join(seen))
            lost = folder.whole()
            if lost:
                return lost
            unlisted = os.path.exists(folder.path("C.AVC"))
            s.send("U")
            s.wait_for(COMPLETED, timeout=30)
            screen = s.text()
            s.send("Enter")
            s.wait_for("Last update: " + today())
            s.send("E")
            self.assertEqual(s.wait_exit(), 0)
        self.assertEqual(read(folder.path("A.AVC")), SERVED["A.AVC"])
        self.assertEqual(read(folder.path("B.AVC")), LOCAL["B.AVC"])
        self.assertFalse(os.path.exists(folder.path("C.AVC")), screen)
        if unlisted:
            self.assertIn("Removed 1 database file(s): C.AVC", screen)
        for leftover in ("SAVED$", "FETCH$"):
            self.assertFalse(os.path.exists(folder.path(leftover)), leftover)
        self.assertFalse(os.path.exists(os.path.join(folder.drive, "TEMPA")))
        self.assertEqual(read(folder.path("UPDATE$")), today().encode() + b"\r\n")
        return folder.whole()



class FaultTest(FaultRig):
    def run_fault(self, label, line, nth, when, how):
        tmp = tempfile.mkdtemp(dir=self.root)
        folder = Folder(os.path.join(tmp, "C"), tmp, self.server)
        fault = {"STANDIN_FAULT_LINE": line, "STANDIN_FAULT_NTH": str(nth),
                 "STANDIN_FAULT_WHEN": when, "STANDIN_FAULT_HOW": how}
        with folder.session(**fault) as s:
            _, menu = settle_to_menu(s)
            self.assertTrue(menu, label)
            s.send("U")
            s.wait_gone(MENU)
            seen, menu = settle_to_menu(s)
            if how == "kill":
                self.assertTrue(menu, "FENRU ended on a killed command:\n" + "\n".join(seen))
                s.send("E")
                s.wait_exit()
            else:
                self.assertFalse(menu, "FENRU lived on after SIGHUP")
        shown_done = any(COMPLETED in t for t in seen)
        stamp = read(folder.path("UPDATE$"))
        if shown_done:
            # A success screen only for a folder that is updated and clean.
            self.assertEqual(read(folder.path("A.AVC")), SERVED["A.AVC"], label)
            self.assertFalse(os.path.exists(folder.path("C.AVC")), label)
        else:
            self.assertEqual(stamp, OLD_STAMP, label + ": stamped without success")
        lost_at_once = folder.whole() if how == "kill" else []
        lost = lost_at_once or self.check_recovers(folder)
        shutil.rmtree(tmp, ignore_errors=True)
        return lost

    def test_a_fault_at_every_step_loses_no_database(self):
        cases = [(label, line, nth, when, how)
                 for label, line, nth in STEPS
                 for when in ("before", "after") for how in ("kill", "hup")]
        with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
            futures = {pool.submit(self.run_fault, *c): c for c in cases}
            for future in concurrent.futures.as_completed(futures):
                label, _, _, when, how = futures[future]
                with self.subTest(step=label, when=when, how=how):
                    self.tally["injected"] += 1
                    lost = future.result()
                    self.tally["lost"] += len(lost)
                    self.assertEqual(lost, [])
                    self.tally["survived"] += 1

    def test_hang_up_while_the_completion_screen_waits_keeps_the_old_stamp(self):
        tmp = tempfile.mkdtemp(dir=self.root)
        folder = Folder(os.path.join(tmp, "C"), tmp, self.server)
        with folder.session() as s:
            settle_to_menu(s)
            s.send("U")
            s.wait_for(COMPLETED, timeout=30)
            self.tally["injected"] += 1
            os.kill(fenru_pid(s), signal.SIGHUP)
            self.assertNotEqual(s.wait_exit(), 0)
        self.assertEqual(read(folder.path("UPDATE$")), OLD_STAMP)
        lost = folder.whole() or self.check_recovers(folder)
        self.tally["lost"] += len(lost)
        self.assertEqual(lost, [])
        self.tally["survived"] += 1


FAILED = "UPDATE FAILED - NO FILE WAS CHANGED OR ERASED"
TIMEOUT_SCREEN = 30
BIG_A = bytes(range(256)) * 11 + b"database A, version 3"  # 2,837 bytes, newer on the server


class NewFaultTest(FaultRig):
    """Faults from outside the commands: a server that misbehaves, a second FENRU, an odd
    C:\\TEMPA, case twins. Each checks the databases by SHA-256, the screen, and that the next
    start and update (against a sound server) recover."""

    def folder(self, sub="AV", **env):
        tmp = tempfile.mkdtemp(dir=self.root)
        folder = Folder(os.path.join(tmp, "C"), tmp, self.server, sub=sub)
        folder.env.update(env)
        return folder

    def survive(self, folder, check_next=True):
        """Counts one fault: nothing lost now, and after the next start and update."""
        TALLY["injected"] += 1
        lost = folder.whole()
        if not lost and check_next:
            folder.env["FENRU_UPDATE_HOST"] = self.server.address
            lost = self.check_recovers(folder)
        TALLY["lost"] += len(lost)
        self.assertEqual(lost, [])
        TALLY["survived"] += 1

    def served_with_big_a(self):
        """A server folder as the class's, with an A.AVC long enough to cut short."""
        root = tempfile.mkdtemp(dir=self.root)
        for name, data in dict(SERVED, **{"A.AVC": BIG_A}).items():
            write(os.path.join(root, "updates", name), data, age=3600)
        return root

    def update_shows(self, s, message, timeout=TIMEOUT_SCREEN, leave=True):
        """From the main menu: U, until message shows; a key back to the menu, and with leave
        the program's end. Returns the screen that showed it."""
        s.send("U")
        screen = s.wait_for(message, timeout=timeout)
        s.send("Enter")
        s.wait_for(MENU)
        if leave:
            s.send("E")
            s.wait_exit()
        return screen

    def assert_untouched(self, folder):
        self.assertEqual(read(folder.path("A.AVC")), LOCAL["A.AVC"])
        self.assertEqual(read(folder.path("C.AVC")), LOCAL["C.AVC"])
        self.assertEqual(read(folder.path("UPDATE$")), OLD_STAMP)
        self.assertFalse(os.path.exists(folder.path("FETCH$")))

    def test_a_server_that_does_not_send_a_file_whole_changes_nothing(self):
        half = len(BIG_A) // 2
        cases = [
            ("sends short, then 226", {"send": half}, "A.AVC arrived with 1,418 bytes; "
                                                     "the server announced 2,837"),
            ("lies about the size", {"announce": 2 * len(BIG_A)},
             "A.AVC arrived with 2,837 bytes; the server announced 5,674"),
            ("dies mid-file", {"send": half, "end": "die", "rate": 4096},
             "A.AVC arrived with 1,418 bytes; the server announced 2,837"),
            ("answers 426 at every try", {"send": 100, "end": "426"},
             "A.AVC arrived with 100 bytes; the server announced 2,837"),
        ]
        root = self.served_with_big_a()
        for label, fault, shown in cases:
            with self.subTest(fault=label):
                server = FaultyFtpServer(root, "A.AVC", **fault).start()
                try:
                    folder = self.folder(FENRU_UPDATE_HOST=server.address)
                    with folder.session() as s:
                        s.wait_for(MENU)
                        screen = self.update_shows(s, FAILED, timeout=60, leave=False)
                        self.assertIn(shown, screen)
                        self.assertIn("Last update: 01-01-2020", s.text())
                        s.send("E")
                        s.wait_exit()
                finally:
                    server.stop()
                self.assert_untouched(folder)
                self.survive(folder)

    def test_esc_stops_a_slow_download_as_a_failed_update(self):
        server = FaultyFtpServer(self.served_with_big_a(), "A.AVC", rate=100).start()
        try:
            folder = self.folder(FENRU_UPDATE_HOST=server.address)
            with folder.session() as s:
                s.wait_for(MENU)
                s.send("U")
                s.wait_for("Esc stops the download")
                s.wait_for("RETR A.AVC", timeout=30)
                s.send("Escape")
                screen = s.wait_for(FAILED, timeout=30)
                self.assertIn("The download was stopped by Esc.", screen)
                s.send("Enter")
                s.wait_for(MENU)
                s.send("E")
                self.assertEqual(s.wait_exit(), 0)
        finally:
            server.stop()
        self.assert_untouched(folder)
        self.survive(folder)

    def test_a_second_fenru_waits_while_the_first_is_held_before_its_erase(self):
        folder = self.folder()
        release = os.path.join(folder.tmp, "release")
        held = release + ".held"
        first = folder.session(STANDIN_PAUSE_LINE="ERASE *.AVC", STANDIN_PAUSE_FILE=release)
        with first as a:
            a.wait_for(MENU)
            a.send("U")
            deadline = time.monotonic() + 30
            while not os.path.exists(held) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertTrue(os.path.exists(held), a.text())
            with folder.session() as b:
                screen = b.wait_for("ANOTHER FENRU IS UPDATING THIS FOLDER")
                self.assertIn("The check for an interrupted update was skipped", screen)
                b.send("Enter")
                b.wait_for(MENU)
                screen = self.update_shows(b, "ANOTHER FENRU IS UPDATING THIS FOLDER")
                self.assertIn("Nothing was done here.", screen)
            self.assertTrue(os.path.isdir(os.path.join(folder.drive, "TEMPA")))
            write(release, b"")
            a.wait_for(COMPLETED, timeout=30)
            a.send("Enter")
            a.wait_for("Last update: " + today())
            a.send("E")
            a.wait_exit()
        self.assertEqual(read(folder.path("A.AVC")), SERVED["A.AVC"])
        self.assertFalse(os.path.exists(folder.path("C.AVC")))
        self.survive(folder)

    def test_a_folder_in_c_tempa_is_not_updated(self):
        for sub in ("TEMPA", os.path.join("TEMPA", "AV")):
            with self.subTest(folder=sub):
                folder = self.folder(sub=sub)
                with folder.session() as s:
                    s.wait_for(MENU)
                    screen = self.update_shows(s, "THIS FOLDER LIES IN C:\\TEMPA - NOT UPDATED")
                    self.assertIn("C:\\" + sub.replace("/", "\\") + " is at or below C:\\TEMPA",
                                  screen)
                self.assert_untouched(folder)
                self.assertTrue(os.path.exists(folder.path("QEBDOS32.EXE")))
                # The next start still finds everything; moving the folder is the user's part.
                self.survive(folder, check_next=False)
                with folder.session() as s:
                    s.wait_for(MENU)
                    s.send("E")
                    s.wait_exit()
                self.assert_untouched(folder)

    def test_a_file_of_the_users_named_c_tempa_is_kept_and_named(self):
        folder = self.folder()
        mine = os.path.join(folder.drive, "TEMPA")
        write(mine, b"my own notes")
        with folder.session() as s:
            s.wait_for(MENU)
            screen = self.update_shows(
                s, "C:\\TEMPA IS A FILE, NOT A FOLDER OF FENRU'S - NOT UPDATED")
            self.assertIn("C:\\TEMPA is a file of yours:", screen)
        self.assertEqual(read(mine), b"my own notes")
        self.assert_untouched(folder)
        os.rename(mine, mine + ".TXT")  # the user moves it aside
        self.survive(folder)

    def test_databases_that_differ_only_in_case_are_kept_and_named(self):
        folder = self.folder()
        write(folder.path("a.avc"), b"the user's own a.avc", age=7200)
        with folder.session() as s:
            s.wait_for(MENU)
            screen = self.update_shows(s, "folder housecleaning skipped: no file was erased")
            self.assertIn("Names here that differ only in case: A.AVC, a.avc", screen)
        self.assertEqual(read(folder.path("a.avc")), b"the user's own a.avc")
        self.assertEqual(read(folder.path("C.AVC")), LOCAL["C.AVC"])
        self.assertEqual(read(folder.path("UPDATE$")), OLD_STAMP)
        os.remove(folder.path("a.avc"))  # the user keeps one of them
        self.survive(folder)


class ReadOnlyTest(unittest.TestCase):
    """A FENRU folder on a read-only file system (a tmpfs mounted read-only, as root)."""

    def test_start_up_names_the_file_and_the_folder(self):
        if os.geteuid() != 0:
            self.skipTest("a read-only folder for root needs a read-only mount")
        tmp = tempfile.mkdtemp(prefix="fenru-ro-")
        drive = os.path.join(tmp, "C")
        os.makedirs(drive)
        try:
            r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", drive],
                               capture_output=True, text=True)
            if r.returncode != 0:
                self.skipTest("no tmpfs could be mounted here: " + r.stderr.strip())
            # The start ends before any update, so no server is needed behind the address.
            folder = Folder(drive, tmp, types.SimpleNamespace(address="127.0.0.1:1"))
            subprocess.run(["mount", "-o", "remount,ro", drive], check=True)
            with folder.session() as s:
                s.wait_exit()
                screen = s.text()
            self.assertIn("File not found", screen)
            self.assertIn("VER.TXT could not be made in the FENRU folder C:\\AV", " ".join(
                line.strip() for line in screen.split("\n")))
            self.assertIn("Read-only file system", screen.replace("\n", ""))
        finally:
            subprocess.run(["umount", drive], check=False)
            shutil.rmtree(tmp, ignore_errors=True)


class DiskFullTest(unittest.TestCase):
    """C: on a tmpfs of a few hundred kilobytes."""

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("a size-limited folder needs a tmpfs mount, which needs root")
        self.tmp = tempfile.mkdtemp(prefix="fenru-full-")
        self.drive = os.path.join(self.tmp, "C")
        os.makedirs(self.drive)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k", "tmpfs", self.drive],
                           capture_output=True, text=True)
        if r.returncode != 0:
            shutil.rmtree(self.tmp)
            self.skipTest("no tmpfs could be mounted here: " + r.stderr.strip())
        self.ftp_root = os.path.join(self.tmp, "ftp")
        self.server = None

    def tearDown(self):
        if self.server:
            self.server.stop()
        subprocess.run(["umount", self.drive], check=False)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def serve(self, files):
        for name, data in files.items():
            write(os.path.join(self.ftp_root, "updates", name), data, age=3600)
        self.server = FtpServer(self.ftp_root).start()
        return Folder(self.drive, self.tmp, self.server)

    def fill(self):
        """Leaves no free block on C:."""
        fd = os.open(os.path.join(self.drive, "FILLER"), os.O_WRONLY | os.O_CREAT | os.O_APPEND)
        try:
            while True:
                os.write(fd, b"\0" * 4096)
        except OSError:
            pass
        finally:
            os.close(fd)

    def test_disk_filling_during_the_fetch_changes_nothing(self):
        folder = self.serve({"A.AVC": os.urandom(2 * 1024 * 1024), "XIR.SET": LIST})
        with folder.session() as s:
            settle_to_menu(s)
            s.send("U")
            s.wait_for("UPDATE FAILED - NO FILE WAS CHANGED OR ERASED", timeout=30)
            self.assertIn("No space left on device", s.text())
            s.send("Enter")
            s.wait_for(MENU)
            self.assertIn("Last update: 01-01-2020", s.text())
            s.send("E")
            s.wait_exit()
        self.assertEqual(folder.whole(), [])
        self.assertEqual(read(folder.path("A.AVC")), LOCAL["A.AVC"])
        self.assertEqual(read(folder.path("C.AVC")), LOCAL["C.AVC"])
        self.assertEqual(read(folder.path("UPDATE$")), OLD_STAMP)
        self.assertFalse(os.path.exists(folder.path("FETCH$")))

    def test_disk_full_for_the_saved_copies_erases_nothing(self):
        folder = self.serve({"XIR.SET": LIST})
        big = os.urandom(200 * 1024)  # its copy does not fit in what is left
        write(folder.path("A.AVC"), big, age=7200)
        folder.before["A.AVC"] = folder.newer["A.AVC"] = sha(big)
        self.fill_to(100 * 1024)
        with folder.session() as s:
            settle_to_menu(s)
            s.send("U")
            s.wait_for("folder housecleaning skipped: no file was erased", timeout=30)
            self.assertIn("The copy of A.AVC in C:\\TEMPA is missing or short", s.text())
            s.send("Enter")
            s.wait_for(MENU)
            s.send("E")
            s.wait_exit()
        self.assertEqual(folder.whole(), [])
        self.assertEqual(read(folder.path("C.AVC")), LOCAL["C.AVC"])
        self.assertEqual(read(folder.path("UPDATE$")), OLD_STAMP)

    def fill_to(self, free):
        """Leaves about `free` bytes free on C:."""
        st = os.statvfs(self.drive)
        take = st.f_bavail * st.f_frsize - free
        if take > 0:
            write(os.path.join(self.drive, "FILLER"), b"\0" * take)

    def test_disk_full_for_the_stamp_says_so_and_keeps_the_old_one(self):
        folder = self.serve(SERVED)
        with folder.session() as s:
            settle_to_menu(s)
            s.send("U")
            s.wait_for(COMPLETED, timeout=30)
            self.fill()
            s.send("Enter")
            s.wait_for("UPDATE$ NOT WRITTEN: Disk full")
            self.assertNotIn("XIR.SET FILE MISSING", s.text())
            s.send("Enter")
            s.wait_for(MENU)
            self.assertIn("Last update: 01-01-2020", s.text())
            s.send("E")
            s.wait_exit()
        self.assertEqual(read(folder.path("UPDATE$")), OLD_STAMP)
        self.assertEqual(folder.whole(), [])


if __name__ == "__main__":
    FENRU = os.path.abspath(sys.argv.pop(1))
    unittest.main()
