"""The terminal backend on a real terminal: drawing, keys, line entry, a child, the bell,
the size notice, and the terminal restored on every way out.

usage: terminal_e2e.py <terminal_probe> <tests/lib>
"""

import os
import shlex
import signal
import sys
import tempfile
import time
import unittest

PROBE = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from tmuxscreen import Session  # noqa: E402

BOX = "\u2554\u2550\u2550\u2557"


class ProbeSession:
    def __init__(self, before=None, mode=None, **kw):
        self.dir = tempfile.TemporaryDirectory(prefix="fenru-console-")
        self.pidfile = os.path.join(self.dir.name, "pid")
        cmd = shlex.join([PROBE, self.pidfile] + ([mode] if mode else []))
        if before:
            cmd = before + "; " + cmd
        self.s = Session(cmd, cwd=self.dir.name, **kw)

    def __enter__(self):
        return self.s

    def __exit__(self, *exc):
        self.s.close()
        self.dir.cleanup()

    def pid(self):
        with open(self.pidfile) as f:
            return int(f.read())


def restored(s):
    flags = s.stty_after().split()
    return "icanon" in flags and "echo" in flags and "isig" in flags


class Drawing(unittest.TestCase):
    def test_screen_colours_and_hidden_cursor(self):
        with ProbeSession() as s:
            s.wait_for("ready")
            rows = s.rows()
            self.assertEqual(rows[0], BOX)
            self.assertEqual(rows[1], "Keys:")
            self.assertEqual(rows[24], "ready")
            self.assertEqual(s.cell(1, 1), ("\u2554", 15, 1))  # background 9 shows as 1
            self.assertEqual(s.cell(25, 1), ("r", 14, 0))
            self.assertFalse(s.cursor()[2])

    def test_nothing_painted_before_the_first_drawing(self):
        with ProbeSession(before="echo shell output before", mode="wait-first") as s:
            s.wait_for("shell output before")
            time.sleep(0.2)  # several key polls, each presenting the untouched screen
            self.assertEqual(s.rows()[0], "shell output before")
            s.send("Enter")
            s.wait_for("ready")
            self.assertNotIn("shell output before", s.text())

    def test_larger_terminal_shows_the_screen_top_left(self):
        with ProbeSession(width=100, height=30) as s:
            s.wait_for("ready")
            rows = s.rows()
            self.assertEqual(rows[0], BOX)
            self.assertEqual(rows[24], "ready")

    def test_small_terminal_gets_a_notice_then_the_screen(self):
        with ProbeSession(width=70, height=20) as s:
            s.wait_for("FENRU needs a terminal of at least 80 x 25 (this one is 70x20)")
            self.assertNotIn(BOX, s.text())
            s._tmux("resize-window", "-t", "t", "-x", "80", "-y", "25")
            s.wait_for("ready")
            self.assertEqual(s.rows()[0], BOX)
            self.assertNotIn("needs a terminal", s.text())


class Keys(unittest.TestCase):
    def test_keys_arrive_in_dos_form(self):
        cases = [
            ("s", "key 115"), ("S", "key 83"), ("Enter", "key 13"), ("Escape", "key 27"),
            ("BSpace", "key 8"), ("Tab", "key 9"), ("Up", "key 0 72"), ("Down", "key 0 80"),
            ("Left", "key 0 75"), ("Right", "key 0 77"), ("Home", "key 0 71"),
            ("End", "key 0 79"), ("PPage", "key 0 73"), ("NPage", "key 0 81"),
            ("IC", "key 0 82"), ("DC", "key 0 83"), ("F1", "key 0 59"), ("F4", "key 0 62"),
            ("F5", "key 0 63"), ("F10", "key 0 68"), ("F11", "key 0 133"), ("F12", "key 0 134"),
        ]
        with ProbeSession() as s:
            s.wait_for("ready")
            for key, shown in cases:
                s.send(key)
                row = s.wait_for(shown).split("\n")[2]
                self.assertEqual(row, shown, key)

    def test_esc_then_a_letter_in_one_burst_is_two_keys(self):
        with ProbeSession() as s:
            s.wait_for("ready")
            s._tmux("send-keys", "-t", "t", "-H", "1b", "7a")
            s.wait_for("key 122")

    def test_read_line_edits_and_shows_the_cursor(self):
        with ProbeSession() as s:
            s.wait_for("ready")
            s.send("r")
            s.wait_for("Name?")
            s.send_literal("abc")
            s.wait_for("Name? abc")
            row, col, visible = s.cursor()
            self.assertEqual((row, col, visible), (5, 10, True))
            s.send("BSpace", "d", "Enter")
            s.wait_for("[abd]")
            self.assertFalse(s.cursor()[2])

    def test_only_esc_reaches_a_child_and_other_keys_wait(self):
        with ProbeSession() as s:
            s.wait_for("ready")
            s.send("c")
            s.wait_for("child ready")
            s.send("Down")  # the program's: it is not the child's Esc
            s.send("Escape")
            s.wait_for("child got 27")
            self.assertEqual(s.rows()[7], "child ready")
            s.wait_for("key 0 80")

    def test_bell(self):
        with ProbeSession() as s:
            s.wait_for("ready")
            self.assertFalse(s.bell())
            s.send("b")
            deadline = time.monotonic() + 15
            while not s.bell() and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertTrue(s.bell())


class WayOut(unittest.TestCase):
    def test_end_program_keeps_the_screen_cursor_home(self):
        with ProbeSession() as s:
            s.wait_for("ready")
            s.send("q")
            self.assertEqual(s.wait_exit(), 0)
            self.assertTrue(restored(s))
            self.assertEqual(s.rows()[0], BOX)
            self.assertEqual(s.rows()[24], "ready")
            self.assertEqual(s.cursor(), (1, 1, True))

    def test_plain_return_leaves_the_cursor_where_the_model_has_it(self):
        with ProbeSession() as s:
            s.wait_for("ready")
            s.send("e")
            self.assertEqual(s.wait_exit(), 0)
            self.assertTrue(restored(s))
            self.assertEqual(s.cursor(), (11, 1, True))

    def test_signals_restore_and_keep_the_status(self):
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT):
            with self.subTest(sig=sig.name):
                probe = ProbeSession()
                with probe as s:
                    s.wait_for("ready")
                    s.send("Down")
                    s.wait_for("key 0 80")
                    os.kill(probe.pid(), sig)  # the probe we started, by its pid
                    self.assertEqual(s.wait_exit(), 128 + sig)
                    self.assertTrue(restored(s))
                    self.assertEqual(s.rows()[0], BOX)
                    self.assertTrue(s.cursor()[2])

    def test_crash_restores(self):
        with ProbeSession() as s:
            s.wait_for("ready")
            s.send("Down")
            s.wait_for("key 0 80")
            s.send("x")
            self.assertEqual(s.wait_exit(), 128 + signal.SIGABRT)
            self.assertTrue(restored(s))
            self.assertTrue(s.cursor()[2])
            self.assertEqual(s.rows()[0], BOX)
            # The shell's message starts where the last painted screen had its cursor.
            self.assertEqual(s.rows()[2], "key 0 80".ljust(40) + "Aborted")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=1)
