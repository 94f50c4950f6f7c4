"""A scan from the main menu to its report and back, through the real terminal in tmux.

usage: scan_flow_test.py <source dir> <bin dir>

The folder holds a fake scanner as XIRDOS32.EXE: it records the arguments the interpreter
handed it in FAKESCAN.ARG and writes a report of its arguments and FAKESCAN_LINES lines.
"""

import os
import shutil
import sys
import tempfile

SRC, BIN = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SRC, "tests", "lib"))
from tmuxscreen import Session  # noqa: E402


def main():
    folder = tempfile.mkdtemp(prefix="fenru-scan-e2e-")
    try:
        scanner = os.path.join(folder, "XIRDOS32.EXE")
        shutil.copy(os.path.join(BIN, "fenru-fake-scanner"), scanner)
        os.chmod(scanner, 0o755)
        env = {"FENRU_DRIVE_C": folder, "FAKESCAN_LINES": "40", "HOME": folder}
        with Session([os.path.join(BIN, "fenru")], cwd=folder, env=env) as s:
            s.wait_for("Press a letter key")
            s.send("s")
            s.wait_for("Path select:")
            assert s.cell(3, 48)[1] == 7  # Redundant scan starts off
            s.send("5", "6", "c", "2")  # Redundant, OK messages, Clean on; subdirectories off
            s.wait_for("Clean infected files")
            for row, col, fg in ((3, 48, 15), (5, 48, 15), (9, 48, 15), (5, 3, 7), (11, 48, 7)):
                got = s.cell(row, col)
                assert got[1] == fg, "row %d col %d: %r" % (row, col, got)
            s.send("p")
            s.wait_gone("Scan")
            s.send_literal("C:\\DATA")
            s.send("Enter")
            s.wait_for("Scan")
            assert s.rows()[13] == "C:\\DATA", s.text()
            s.send("S")
            screen = s.wait_for("Arrow keys scroll")

            with open(os.path.join(folder, "FAKESCAN.ARG"), "rb") as f:
                args = f.read()
            assert args == b"/W=REPORT.TXT\r\n/R\r\n/V\r\n/-\r\nC:\\DATA\r\n", args

            rows = s.rows()
            assert rows[0] == "FAKE SCAN REPORT", screen
            assert rows[1] == "Arguments: /W=REPORT.TXT /R /V /- C:\\DATA", screen
            assert rows[22] == "Line 21", screen
            assert rows[24].startswith("    REPORT.TXT            Arrow keys scroll   0 "), screen

            s.send("Down", "Down", "Down")
            s.wait_for("Line 24")
            assert s.rows()[0] == "Line 2", s.text()
            assert s.rows()[24][45:50] == " 3   ", s.text()
            s.send("Up")
            s.wait_gone("Line 24")
            assert s.rows()[0] == "Line 1", s.text()
            assert s.cell(25, 47) == ("2", 13, 0)

            s.send("Escape")
            s.wait_gone("Arrow keys scroll")
            s.wait_for("Press a letter key")
            s.send("e")
            assert s.wait_exit() == 0
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
    print("scan flow: ok")
