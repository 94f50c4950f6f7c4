"""Checks the tmux harness against a shell script whose screen is known."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tmuxscreen import Session, parse_capture  # noqa: E402


class ParseCaptureTest(unittest.TestCase):
    def test_colours_map_back_to_dos_numbers(self):
        cases = [
            # (SGR text, expected (fg, bg) of the first cell)
            ("\x1b[97m\x1b[44mX", (15, 1)),
            ("\x1b[31m\x1b[43mX", (4, 6)),      # red and yellow are DOS 4 and 6
            ("\x1b[1m\x1b[36mX", (11, 0)),      # bold raises cyan to light cyan
            ("\x1b[38;5;9m\x1b[48;5;3mX", (12, 6)),
            ("\x1b[96m\x1b[0mX", (7, 0)),       # reset is the terminal default, 7 on 0
            ("X", (7, 0)),
        ]
        for sgr, want in cases:
            with self.subTest(sgr=sgr):
                ch, fg, bg = parse_capture(sgr)[0][0]
                self.assertEqual((ch, fg, bg), ("X",) + want)

    def test_state_carries_over_line_ends(self):
        grid = parse_capture("\x1b[92mA\nB\x1b[39mC")
        self.assertEqual(grid[0][0], ("A", 10, 0))
        self.assertEqual(grid[1][0], ("B", 10, 0))
        self.assertEqual(grid[1][1], ("C", 7, 0))


class SessionTest(unittest.TestCase):
    def test_screen_keys_status_and_terminal(self):
        script = ("printf '\\033[2J\\033[3;5H\\033[96;41mHI\\033[0m'; stty -echo -icanon; "
                  "read line; printf '\\033[5;1Hgot [%s]' \"$line\"; stty sane; exit 3")
        with Session(["sh", "-c", script], cwd="/") as s:
            s.wait_for("HI")
            self.assertEqual(s.rows()[2], "    HI")
            self.assertEqual(len(s.rows()), 25)
            self.assertEqual(s.cell(3, 5), ("H", 11, 4))
            self.assertEqual(s.cell(3, 7), (" ", 7, 0))
            s.send_literal("a;b c")
            s.send("Enter")
            s.wait_for("got [a;b c]")
            self.assertEqual(s.wait_exit(), 3)
            flags = s.stty_after().split()
            self.assertIn("icanon", flags)
            self.assertIn("echo", flags)

    def test_output_recorded_shows_a_screen_drawn_again_the_same(self):
        script = "echo same; read x; printf '\\033[2J\\033[Hsame'; read x"
        with Session(["sh", "-c", script]) as s:
            s.wait_for("same")
            s.record_output()
            s.send("Enter")
            s.wait_output("\x1b[2J\x1b[Hsame")
            self.assertEqual(s.output().count("same"), 1, "only what came after the start")
            self.assertEqual(s.rows()[0], "same")

    def test_close_ends_the_server_and_leaves_no_socket(self):
        class Boom(Exception):
            pass
        try:
            with Session(["sh", "-c", "sleep 60"]) as s:
                folder = os.path.dirname(s.socket)
                self.assertTrue(os.path.exists(s.socket))
                raise Boom()  # a failing test closes it too
        except Boom:
            pass
        self.assertFalse(os.path.exists(folder))
        self.assertNotEqual(s._tmux("has-session", check=False).returncode, 0)

    def test_environment_is_only_what_was_given(self):
        with Session(["sh", "-c", "echo \"[$FOO][$HOME]\""], env={"FOO": "bar"}) as s:
            s.wait_for("[bar][]")
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
