"""fenru on a real terminal (tmux, 80 x 25): the main menu as drawn, E, and what it leaves.

Usage: frame_main_menu_test.py <path of the fenru executable>
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from tmuxscreen import Session  # noqa: E402

FENRU = None
TITLE = "    FENRU Version 1.6  Scanner front end by the FENRU team"


def expected_menu(last_update):
    rows = [[" "] * 80 for _ in range(25)]

    def put(r, c, text):
        rows[r - 1][c - 1:c - 1 + len(text)] = list(text)

    put(2, 2, "\u2554" + "\u2550" * 75 + "\u2557")
    for r in range(3, 23):
        put(r, 2, "\u2551")
        put(r, 78, "\u2551")
    put(23, 2, "\u255a" + "\u2550" * 75 + "\u255d")
    put(22, 8, TITLE)
    put(3, 20, " Alt-Enter toggles full screen on/off")
    put(5, 20, "Press a letter key to select from menu")
    put(8, 28, "Update data files")
    put(10, 28, "Scan")
    put(12, 28, "Create emergency disk set")
    put(14, 28, "Exit program")
    put(20, 25, "Last update: " + last_update)
    return ["".join(r).rstrip(" ") for r in rows]


class MainMenuTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="fenru-e2e-")
        for name in ("WGET.EXE", "XIRDOS32.EXE"):
            open(os.path.join(self.folder, name), "wb").close()
        with open(os.path.join(self.folder, "UPDATE$"), "wb") as f:
            f.write(b"12-23-2026\r\n")
        self.env = {
            "FENRU_DRIVE_C": self.folder,
            "FENRU_WINDOWS_VERSION": "4.10",
            "winbootdir": "C:\\WINDOWS",
        }

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_menu_then_exit_restores_the_terminal(self):
        with Session([FENRU], cwd=self.folder, env=self.env) as s:
            s.wait_for("Press a letter key to select from menu")
            self.assertEqual(s.rows(), expected_menu("12-23-2026"))
            colours = {
                (2, 2): ("\u2554", 15, 0),
                (22, 12): ("F", 11, 0),
                (3, 21): ("A", 3, 0),
                (5, 20): ("P", 14, 0),
                (8, 28): ("U", 15, 0),
                (8, 29): ("p", 7, 0),
                (12, 28): ("C", 15, 0),
                (14, 28): ("E", 11, 0),
                (20, 25): ("L", 12, 0),
                (20, 38): ("1", 15, 0),
            }
            for (row, col), want in colours.items():
                self.assertEqual(s.cell(row, col), want, "cell %d,%d" % (row, col))
            self.assertFalse(os.path.exists(os.path.join(self.folder, "VER.TXT")))

            s.send("x", "Down", "Enter")  # dropped: the menu stays as it was
            s.send("E")
            self.assertEqual(s.wait_exit(), 0)
            rows = s.rows()
            self.assertEqual(rows[9], " " * 27 + "PROGRAM TERMINATED")
            self.assertEqual([r for i, r in enumerate(rows) if i != 9 and r], [])
            self.assertEqual(s.cell(10, 28), ("P", 11, 0))
            flags = s.stty_after().split()
            for flag in ("icanon", "echo", "isig"):
                self.assertIn(flag, flags)
            self.assertEqual(s.display("#{cursor_flag}"), "1")

    def test_unhandled_failure_is_reported_and_the_terminal_restored(self):
        env = dict(self.env, COMSPEC="C:\\NONE.COM")  # no interpreter: VER cannot run
        with Session([FENRU], cwd=self.folder, env=env) as s:
            self.assertEqual(s.wait_exit(), 1)
            self.assertIn("Illegal function call", s.rows())
            flags = s.stty_after().split()
            self.assertIn("icanon", flags)
            self.assertIn("echo", flags)
            self.assertEqual(s.display("#{cursor_flag}"), "1")

    def test_folder_on_no_drive_is_refused(self):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
               "FENRU_DRIVE_C": os.path.join(self.folder, "elsewhere"), "HOME": "/nonexistent"}
        os.mkdir(os.path.join(self.folder, "elsewhere"))
        run = subprocess.run([FENRU], cwd=self.folder, env=env, capture_output=True, text=True,
                             stdin=subprocess.DEVNULL, timeout=10)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("FENRU_DRIVE_", run.stderr)
        self.assertEqual(run.stdout, "")


if __name__ == "__main__":
    FENRU = os.path.abspath(sys.argv.pop(1))
    unittest.main()
