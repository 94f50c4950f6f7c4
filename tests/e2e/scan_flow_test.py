"""A scan from the main menu to its report and back, through the real terminal in tmux.

usage: scan_flow_test.py <source dir> <bin dir> fake|real

fake: XIRDOS32.EXE is a fake scanner that records the arguments the interpreter handed it in
      FAKESCAN.ARG and reports them, then FAKESCAN_LINES numbered lines.
real: XIRDOS32.EXE is the signature scanner with the project's databases, scanning 30 files.
"""

import os
import shutil
import sys
import tempfile

SRC, BIN, MODE = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, os.path.join(SRC, "tests", "lib"))
from tmuxscreen import Session  # noqa: E402

LINE_SWITCHES = "/W=REPORT.TXT /R /V /-"  # subdirectories off, redundant, OK messages, clean


def prepare(folder):
    scanner = os.path.join(folder, "XIRDOS32.EXE")
    if MODE == "fake":
        shutil.copy(os.path.join(BIN, "fenru-fake-scanner"), scanner)
    else:
        shutil.copy(os.path.join(BIN, "fenru-scan"), scanner)
        signatures = os.path.join(SRC, "data", "signatures")
        for name in os.listdir(signatures):
            shutil.copy(os.path.join(signatures, name), folder)
    os.chmod(scanner, 0o755)
    data = os.path.join(folder, "DATA")
    os.mkdir(data)
    for i in range(30):
        with open(os.path.join(data, "FILE%02d.TXT" % i), "w") as f:
            f.write("clean text %d\r\n" % i)


def check_report(s, folder):
    rows = s.rows()
    screen = "\n".join(rows)
    assert rows[24].startswith("    REPORT.TXT            Arrow keys scroll   0 "), screen
    if MODE == "fake":
        with open(os.path.join(folder, "FAKESCAN.ARG"), "rb") as f:
            args = f.read()
        assert args == b"/W=REPORT.TXT\r\n/R\r\n/V\r\n/-\r\nC:\\DATA\r\n", args
        assert rows[0] == "FAKE SCAN REPORT", screen
        assert rows[1] == "Arguments: " + LINE_SWITCHES + " C:\\DATA", screen
        assert rows[22] == "Line 21", screen
    else:
        assert rows[0].startswith("XIRDOS32.EXE"), screen
        assert "Path: C:\\DATA" in rows, screen
        assert any(r.startswith("Switches: " + LINE_SWITCHES) for r in rows), screen
    return rows


def main():
    folder = tempfile.mkdtemp(prefix="fenru-scan-e2e-")
    try:
        prepare(folder)
        env = {"FENRU_DRIVE_C": folder, "FAKESCAN_LINES": "40", "HOME": folder}
        with Session([os.path.join(BIN, "fenru")], cwd=folder, env=env) as s:
            s.wait_for("Press a letter key")
            s.send("s")
            s.wait_for("Path select:")
            assert s.cell(3, 48)[1] == 7  # Redundant scan starts off
            s.send("5", "6", "c", "2")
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
            s.wait_for("Arrow keys scroll", timeout=20)
            rows = check_report(s, folder)

            s.send("Down", "Down", "Down")
            s.wait_for(" 3   ")
            assert s.rows()[0] == rows[3], s.text()
            s.send("Up")
            s.wait_for(" 2   ")
            assert s.rows()[0] == rows[2], s.text()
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
    print("scan flow (%s scanner): ok" % MODE)
