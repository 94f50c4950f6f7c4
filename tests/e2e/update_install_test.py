"""fenru on a real terminal (tmux, 80 x 25): a folder holding only the downloader installs the
scanner from loopback HTTP and FTP servers and lands in the main menu with today's date; then
the data update runs from the menu.

Usage: update_install_test.py <path of the fenru executable>
"""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
from servers import FtpServer, HttpServer  # noqa: E402
from tmuxscreen import Session  # noqa: E402

FENRU = None
MAKE_RAR = os.path.join(HERE, "..", "..", "scripts", "make-rar")
ARCHIVE = "ftp/pub/fileecho/other/xir/qebdos32.rar"


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class InstallTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="fenru-e2e-update-")
        self.folder = os.path.join(self.tmp, "C")
        os.makedirs(self.folder)
        os.symlink("/usr/bin/wget", os.path.join(self.folder, "WGET.EXE"))

        parts = os.path.join(self.tmp, "parts")
        write(os.path.join(parts, "scanner"), b"scanner program\r\n")
        write(os.path.join(parts, "profile"), b"profile\r\n")
        http_root = os.path.join(self.tmp, "http")
        archive = os.path.join(http_root, ARCHIVE)
        os.makedirs(os.path.dirname(archive))
        subprocess.run(["/usr/bin/python3", MAKE_RAR, archive,
                        os.path.join(parts, "scanner") + "=QEBDOS32.EXE",
                        os.path.join(parts, "profile") + "=SUB\\QEB.FRP"], check=True)
        self.archive = read(archive)
        ftp_root = os.path.join(self.tmp, "ftp")
        self.updates = os.path.join(ftp_root, "updates")
        old = time.time() - 3600
        for name, data in (("A.AVC", b"database A"), ("XIR.SET", b"A.AVC\r\nB.AVC\r\n"),
                           ("B.AVC", b"database B")):
            write(os.path.join(self.updates, name), data)
            os.utime(os.path.join(self.updates, name), (old, old))

        self.http = HttpServer(http_root).start()
        self.ftp = FtpServer(ftp_root).start()
        self.env = {
            "FENRU_DRIVE_C": self.folder,
            "FENRU_INSTALLER_HOST": self.http.address,
            "FENRU_UPDATE_HOST": self.ftp.address,
            "FENRU_INSTALLER_SHA256": hashlib.sha256(self.archive).hexdigest(),
            "TZ": "UTC",
            "HOME": self.tmp,
        }

    def tearDown(self):
        self.http.stop()
        self.ftp.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def test_installs_then_updates_from_the_menu(self):
        with Session([FENRU], cwd=self.folder, env=self.env) as s:
            s.wait_for("INSTALLATION AND UPDATING COMPLETED", timeout=20)
            rows = s.rows()
            self.assertEqual(rows[9], " " * 19 + "INSTALLATION AND UPDATING COMPLETED")
            self.assertEqual(rows[11], " " * 28 + "Press any key")
            self.assertEqual(s.cell(10, 20), ("I", 14, 0))
            self.assertFalse(os.path.exists(self.path("UPDATE$")))
            today = time.strftime("%m-%d-%Y", time.gmtime())

            s.send("Down")  # any key, an extended one too
            s.wait_for("Last update: " + today)
            self.assertEqual(s.cell(20, 38), (today[0], 15, 0))
            self.assertEqual(read(self.path("UPDATE$")), today.encode() + b"\r\n")
            self.assertEqual(read(self.path("qebdos32.rar")), self.archive)
            self.assertEqual(read(self.path("QEBDOS32.EXE")), b"scanner program\r\n")
            self.assertEqual(read(self.path("DEFDOS32.PRF")), b"profile\r\n")
            self.assertEqual(read(self.path("B.AVC")), b"database B")

            # The server drops B.AVC from its list: the update removes it.
            write(os.path.join(self.updates, "XIR.SET"), b"A.AVC\r\n")
            os.remove(os.path.join(self.updates, "B.AVC"))
            s.send("u")
            s.wait_for("Update and folder housecleaning completed", timeout=20)
            self.assertFalse(os.path.exists(self.path("B.AVC")))
            self.assertEqual(read(self.path("A.AVC")), b"database A")
            self.assertFalse(os.path.exists(os.path.join(self.folder, "TEMPA")))
            s.send("Enter")
            s.wait_for("Press a letter key to select from menu")
            s.send("E")
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    FENRU = os.path.abspath(sys.argv.pop(1))
    unittest.main()
