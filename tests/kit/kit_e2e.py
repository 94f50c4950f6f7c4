"""The kit as a user gets it: make-kit's folder, run through tmux at 80 x 25 against live local
update and installer servers. A scan, an update, the emergency set and the first-time
installation each end in their screen and their files; the demo script starts and stops its
servers.

usage: kit_e2e.py <source dir> <bin dir>
"""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

SRC, BIN = (os.path.abspath(a) for a in sys.argv[1:3])
del sys.argv[1:3]
sys.path.insert(0, os.path.join(SRC, "tests", "lib"))
from servers import FtpServer, HttpServer  # noqa: E402
from tmuxscreen import Session  # noqa: E402

MENU = "Press a letter key to select from menu"
SLOW = 60.0  # a scan of the whole C: drive, zipping and splitting a few megabytes
INFECTED = ["TESTFILE.COM", "TESTFILE.ZIP", "NESTED.ZIP", "TESTFILE.GZ", "MESSAGE.EML"]
UPDATE_SAMPLES = ["ORDERS.TXT", "INVOICE.TXT"]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def make_kit(*args):
    subprocess.run([os.path.join(SRC, "scripts", "make-kit"), "--bin", BIN, *args],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def today():
    return time.strftime("%m-%d-%Y")


class KitTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="fenru-kit-e2e-")
        cls.servers = os.path.join(cls.tmp, "servers")
        cls.pristine = os.path.join(cls.tmp, "kit")
        cls.pristine_install = os.path.join(cls.tmp, "install")
        make_kit("--servers", cls.servers, cls.pristine)
        make_kit("--install", cls.pristine_install)
        cls.ftp = FtpServer(os.path.join(cls.servers, "ftp")).start()
        cls.http = HttpServer(os.path.join(cls.servers, "http")).start()

    @classmethod
    def tearDownClass(cls):
        cls.ftp.stop()
        cls.http.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.run_dir = tempfile.mkdtemp(prefix="run-", dir=self.tmp)
        self.drive_c = os.path.join(self.run_dir, "C")
        self.drive_a = os.path.join(self.run_dir, "A")
        os.makedirs(self.drive_c)
        os.makedirs(self.drive_a)
        self.kit = os.path.join(self.drive_c, "FENRU")
        shutil.copytree(self.pristine, self.kit, symlinks=True)

    def tearDown(self):
        shutil.rmtree(self.run_dir, ignore_errors=True)

    def env(self):
        return {
            "FENRU_DRIVE_C": self.drive_c,
            "FENRU_DRIVE_A": self.drive_a,
            "FENRU_DRIVE_Z": os.path.join(self.run_dir, "Z"),
            "winbootdir": "C:\\FENRU\\WINDOWS",
            "FENRU_WINDOWS_VERSION": "4.10",
            "FENRU_UPDATE_HOST": self.ftp.address,
            "FENRU_INSTALLER_HOST": self.http.address,
            "FENRU_INSTALLER_SHA256": read(os.path.join(self.servers, "installer.sha256"))
                                      .decode().strip(),
            "HOME": self.run_dir,
        }

    def session(self, **env):
        return Session(["./FENRU.EXE"], cwd=self.kit, env={**self.env(), **env})

    def path(self, *names):
        return os.path.join(self.kit, *names)

    def viewer_text(self, s):
        """Every row the report viewer shows, page by page down to its last page: the one
        with the report's last line (so no wait relies on a key changing nothing)."""
        def top(rows):
            number = rows[24][45:50].strip() if len(rows) == 25 else ""
            return int(number) if number.isdigit() else None

        end = read(self.path("REPORT.TXT")).decode("latin-1").rstrip("\r\n").split("\r\n")[-1].strip()
        seen = []
        rows = s.rows()
        while True:
            seen.extend(rows[:23])
            if end in (r.strip() for r in rows[:23]):
                break
            before = top(rows)
            s.send("Down")
            deadline = time.monotonic() + 30.0
            while top(rows) == before and time.monotonic() < deadline:
                time.sleep(0.05)
                rows = s.rows()
            self.assertNotEqual(top(rows), before, "Down did not scroll; not shown yet: " + end)
        return "\n".join(seen)

    def scan(self, s):
        s.send("S")
        s.wait_for("ath select:")
        s.send("S")
        s.wait_for("Arrow keys scroll", timeout=SLOW)
        return self.viewer_text(s)

    def test_scan_shows_the_infected_samples(self):
        with self.session() as s:
            s.wait_for(MENU)
            shown = self.scan(s)
            for name in INFECTED:
                self.assertIn(name, shown)
            for name in UPDATE_SAMPLES + ["LETTER.TXT"]:
                self.assertNotIn(name, shown)
            report = read(self.path("REPORT.TXT")).decode("latin-1")
            for name in INFECTED:
                self.assertIn(name, report)
            s.send("Escape")
            s.wait_for(MENU)
            s.send("E")
            s.wait_for("PROGRAM TERMINATED")
            self.assertEqual(s.wait_exit(), 0)

    def test_update_fetches_what_changed_and_retires_what_is_no_longer_listed(self):
        updates = os.path.join(self.servers, "ftp", "updates")
        unchanged = {n: read(self.path(n)) for n in os.listdir(updates)
                     if n.endswith(".AVC") and os.path.exists(self.path(n))
                     and read(self.path(n)) == read(os.path.join(updates, n))}
        self.assertTrue(unchanged)
        self.assertTrue(os.path.exists(self.path("RETIRED.AVC")))
        with self.session() as s:
            s.wait_for(MENU)
            s.send("U")
            s.wait_for("Update and folder housecleaning completed", timeout=SLOW)
            for name in os.listdir(updates):
                self.assertEqual(read(self.path(name)), read(os.path.join(updates, name)), name)
            self.assertFalse(os.path.exists(self.path("RETIRED.AVC")))
            for name, data in unchanged.items():
                self.assertEqual(read(self.path(name)), data, name)
            self.assertFalse(os.path.exists(os.path.join(self.drive_c, "TEMPA")))
            s.send("Enter")
            s.wait_for("Last update: " + today())
            self.assertEqual(read(self.path("UPDATE$")), today().encode() + b"\r\n")

            # The changed and the added database each find one sample more.
            shown = self.scan(s)
            for name in INFECTED + UPDATE_SAMPLES:
                self.assertIn(name, shown)
            s.send("Escape")
            s.wait_for(MENU)
            s.send("E")
            self.assertEqual(s.wait_exit(), 0)

    def floppy(self):
        return sorted(n for n in os.listdir(self.drive_a) if not n.startswith("."))

    def assert_fits_a_floppy(self):
        # A 1.44 MB disk: 2847 clusters of 512 bytes for files.
        used = sum(-(-os.path.getsize(os.path.join(self.drive_a, n)) // 512) * 512
                   for n in self.floppy())
        self.assertLessEqual(used, 1_457_664, self.floppy())

    def test_emergency_set_makes_the_boot_disk_and_three_av_disks(self):
        with self.session() as s:
            s.wait_for(MENU)
            s.send("C")
            s.wait_for("Emergency boot disk set creation")
            s.send("B")
            s.wait_for("INSERT A FORMATTED DISK IN DRIVE A:")
            s.send("Enter")
            s.wait_for("FINISHED BOOT DISK CREATION", timeout=SLOW)
            self.assertIn("FOR WIN 9x", s.text())
            for name in ["COMMAND.COM", "IO.SYS", "MSDOS.SYS", "HIMEM.SYS", "SMARTDRV.EXE",
                         "CARVE.EXE", "UNZIP.EXE", "XMSDSK.EXE", "COPYF.BAT", "AUTOEXEC.BAT",
                         "CONFIG.SYS"]:
                self.assertIn(name, self.floppy())
            self.assertEqual(read(os.path.join(self.drive_a, "COPYF.BAT")),
                             read(self.path("COPYF.BAT")))
            self.assert_fits_a_floppy()
            s.send("x")
            s.wait_for("V Disk set create")

            s.send("A")
            s.wait_for("PRESS ENTER WHEN READY TO COPY OR ESC TO QUIT", timeout=SLOW)
            pieces = []
            s.send("Enter")
            for prompt in ["INSERT DISK LABELED AV002", "INSERT DISK LABELED AV003",
                           "AV DISK CREATION COMPLETED"]:
                s.wait_for(prompt, timeout=SLOW)
                piece = "AV.%03d" % (len(pieces) + 1)
                self.assertEqual(self.floppy(), [piece, "COPYF.BAT"])
                self.assert_fits_a_floppy()
                pieces.append(read(os.path.join(self.drive_a, piece)))
                s.send("Space")
            s.wait_for("V Disk set create")

            # The three disks join into the archive of the program and the scanner.
            self.assertTrue(all(len(p) <= 1400 * 1024 for p in pieces))
            joined = os.path.join(self.run_dir, "JOINED.ZIP")
            with open(joined, "wb") as f:
                f.write(b"".join(pieces))
            names = zipfile.ZipFile(joined).namelist()
            for name in ["DORMEK.EXE", "QEBDOS32.EXE", "XIR.SET", "DEFDOS32.PRF"]:
                self.assertIn(name, names)
            self.assertTrue(any(n.endswith(".AVC") for n in names))
            self.assertEqual(read(self.path("FENRU.EXE")), read(os.path.join(self.pristine, "FENRU.EXE")))
            s.send("E")
            s.wait_for(MENU)
            s.send("E")
            self.assertEqual(s.wait_exit(), 0)

    def test_windows_me_boot_disk_takes_the_system_from_the_windows_folder(self):
        with self.session(FENRU_WINDOWS_VERSION="4.90") as s:
            s.wait_for(MENU)
            s.send("C")
            s.wait_for("Emergency boot disk set creation")
            s.send("B")
            s.wait_for("INSERT A FORMATTED DISK IN DRIVE A:")
            s.send("Enter")
            s.wait_for("FINISHED BOOT DISK CREATION", timeout=SLOW)
            self.assertIn("FOR WIN ME", s.text())
            windows = os.path.join(self.kit, "WINDOWS", "COMMAND", "EBD")
            for name in ["IO.SYS", "COMMAND.COM"]:
                self.assertEqual(read(os.path.join(self.drive_a, name)),
                                 read(os.path.join(windows, name)), name)
            self.assertEqual(read(os.path.join(self.drive_a, "MSDOS.SYS")), b";format\r\n")
            self.assertFalse(os.path.exists(self.path("MSDOS.SYS")))
            self.assert_fits_a_floppy()
            s.send("x")
            s.wait_for("V Disk set create")
            s.send("E")
            s.wait_for(MENU)
            s.send("E")
            self.assertEqual(s.wait_exit(), 0)

    def test_first_time_installation_from_a_folder_with_only_the_downloader(self):
        shutil.rmtree(self.kit)
        shutil.copytree(self.pristine_install, self.kit, symlinks=True)
        self.assertNotIn("QEBDOS32.EXE", os.listdir(self.kit))
        with self.session() as s:
            s.wait_for("INSTALLATION AND UPDATING COMPLETED", timeout=SLOW)
            s.send("Enter")
            s.wait_for("Last update: " + today())
            updates = os.path.join(self.servers, "ftp", "updates")
            for name in os.listdir(updates):
                self.assertEqual(read(self.path(name)), read(os.path.join(updates, name)), name)
            self.assertEqual(read(self.path("DEFDOS32.PRF")), read(os.path.join(SRC, "kit", "QEB.FRP")))
            self.assertTrue(os.access(self.path("QEBDOS32.EXE"), os.X_OK))
            # The installed scanner runs: a scan of C: writes its report.
            self.scan(s)
            self.assertTrue(os.path.exists(self.path("REPORT.TXT")))
            s.send("Escape")
            s.wait_for(MENU)
            s.send("E")
            self.assertEqual(s.wait_exit(), 0)

    def test_demo_runs_fenru_and_stops_its_servers(self):
        demo_dir = os.path.join(self.run_dir, "demo")
        env = {
            "FENRU_DEMO_SKIP_SETUP": "1", "FENRU_BIN": BIN, "FENRU_DEMO_DIR": demo_dir,
            "HOME": self.run_dir, "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        }
        with Session([os.path.join(SRC, "scripts", "demo")], cwd=SRC, env=env) as s:
            s.wait_for(MENU, timeout=SLOW)
            self.assertIn("reate emergency disk set", s.text())
            s.send("E")
            s.wait_for("FENRU ended (status 0)")
            self.assertEqual(s.wait_exit(), 0)
        (run,) = os.listdir(demo_dir)
        ports = []
        for log, pattern in (("ftp.log", r"127\.0\.0\.1:(\d+)"), ("http.log", r"port (\d+)")):
            ports.append(int(re.search(pattern, read(os.path.join(demo_dir, run, log)).decode()).group(1)))
        for port in ports:
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.1", port), timeout=2).close()


class PicturesTest(unittest.TestCase):
    """scripts/make-pictures draws every screen of the guide from a fresh kit."""

    def test_every_picture_shows_its_screen(self):
        expected = {
            "main-menu": "Last", "scan-options": "Packed", "scan-path": "C:\\FENRU\\SAMPLES",
            "report-viewer": "REPORT.TXT", "update-done": "housecleaning",
            "update-main-menu": "03-02-1998", "emergency-menu": "Emergency",
            "information": "COPYF.BAT", "boot-disk-insert": "FORMATTED",
            "boot-disk-done": "FINISHED", "av-disks-ready": "ZIPPED", "av-disk-two": "AV002",
            "av-disks-done": "COMPLETED", "exit": "TERMINATED", "installation": "INSTALLATION",
            "list-missing": "MISSING",
        }
        with tempfile.TemporaryDirectory(prefix="fenru-pictures-") as out:
            subprocess.run([os.path.join(SRC, "scripts", "make-pictures"), "--bin", BIN,
                            "--out", out], check=True, stdout=subprocess.DEVNULL)
            self.assertEqual(sorted(os.listdir(out)), sorted(n + ".svg" for n in expected))
            for name, word in expected.items():
                svg = read(os.path.join(out, name + ".svg")).decode()
                self.assertIn(">" + word, svg, name)


if __name__ == "__main__":
    unittest.main()
