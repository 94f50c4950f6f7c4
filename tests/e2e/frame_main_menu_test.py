"""fenru on a real terminal (tmux, 80 x 25): the main menu as drawn, E, and what it leaves.

Usage: frame_main_menu_test.py <path of the fenru executable>
"""

import fcntl
import os
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from standin import standin  # noqa: E402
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
                             stdin=subprocess.DEVNULL, timeout=30)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("FENRU_DRIVE_", run.stderr)
        self.assertEqual(run.stdout, "")


def gone(pid):
    """True once the process has ended (a zombie waiting for its reaper counts as ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except OSError:
        # reaped between the open and the read
        return True


def unread_input(s):
    """Bytes typed into the session's terminal that no process has read yet."""
    fd = os.open(s.display("#{pane_tty}"), os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0]
    finally:
        os.close(fd)


def wait_file(path, timeout=15.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(path) as f:
                data = f.read().strip()
            if data:
                return data
        except FileNotFoundError:
            pass
        time.sleep(0.05)
    raise AssertionError("no %s" % path)


class TerminalTest(unittest.TestCase):
    """What FENRU does when its terminal goes away, shrinks, or gets keys while it is busy."""

    setUp = MainMenuTest.setUp
    tearDown = MainMenuTest.tearDown

    def interpreter(self, real=True, **entries):
        """COMSPEC: the stand-in, noting FENRU's pid, then doing what entries tell it and, with
        real, handing the line on to the real interpreter."""
        bin_dir = os.path.dirname(FENRU)
        if real:
            entries["real"] = os.path.join(bin_dir, "fenru-command")
        return dict(self.env, **standin(bin_dir, pid=os.path.join(self.folder, "fenru.pid"),
                                        **entries))

    def test_a_killed_session_ends_fenru_and_its_command(self):
        child_pid = os.path.join(self.folder, "child.pid")
        cases = [
            ("at the main menu", {}, "Press a letter key"),
            ("while a command runs", {"real": False, "hold": child_pid}, None),
        ]
        for what, entries, screen in cases:
            with self.subTest(what):
                for f in ("fenru.pid", "child.pid"):
                    if os.path.exists(os.path.join(self.folder, f)):
                        os.remove(os.path.join(self.folder, f))
                # The shell ignores the hang-up so that it lives on to record FENRU's status;
                # FENRU, not its session's leader, learns of it from its input alone.
                with Session("trap '' HUP; " + shlex.quote(FENRU), cwd=self.folder,
                             env=self.interpreter(**entries)) as s:
                    pids = [int(wait_file(os.path.join(self.folder, "fenru.pid")))]
                    if screen:
                        s.wait_for(screen)
                    else:
                        pids.append(int(wait_file(child_pid)))
                    s._tmux("kill-session", "-t", "t")
                    # A loaded machine may take seconds; a survivor stays for good.
                    deadline = time.monotonic() + 15.0
                    while not all(gone(p) for p in pids) and time.monotonic() < deadline:
                        time.sleep(0.02)
                    self.assertEqual([p for p in pids if not gone(p)], [])
                    self.assertEqual(s.wait_exit(), 128 + signal.SIGHUP)

    def test_keys_at_the_size_notice_are_dropped(self):
        ended = os.path.join(self.folder, "ended")
        env = self.interpreter(ended=ended)
        with Session([FENRU], cwd=self.folder, env=env, width=70, height=20) as s:
            s.wait_for("needs a terminal of at least 80 x 25")
            # Start-up over (its VER and ERASE ended): the main menu waits for its key, unseen.
            deadline = time.monotonic() + 15.0
            while wait_file(ended).count("\n") < 1 and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual(wait_file(ended).split("\n"), ["VER >VER.TXT", "ERASE VER.TXT"])
            s.send("S", "5")
            # Read (and so dropped) before the terminal grows: unread keys would be the menu's.
            deadline = time.monotonic() + 15.0
            while unread_input(s) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual(unread_input(s), 0)
            time.sleep(0.3)  # and past the size check that drops them
            s._tmux("resize-window", "-t", "t", "-x", "80", "-y", "25")
            s.wait_for("Press a letter key to select from menu")
            time.sleep(0.3)
            self.assertEqual(s.rows(), expected_menu("12-23-2026"))
            s.send("S")
            s.wait_for("Subdirectory scanning")

    def test_a_key_typed_during_start_up_is_the_menus(self):
        with Session([FENRU], cwd=self.folder, env=self.interpreter(sleep=0.5)) as s:
            wait_file(os.path.join(self.folder, "fenru.pid"))
            s.send("S")
            s.wait_for("Subdirectory scanning")


if __name__ == "__main__":
    FENRU = os.path.abspath(sys.argv.pop(1))
    unittest.main()
