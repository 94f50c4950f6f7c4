"""The scanner as the front end runs it: QEBDOS32.EXE in the FENRU folder, DOS paths through
the drive map, the kit's own databases, REPORT.TXT as the viewer reads it.

    scanner_cli_test.py SOURCE_DIR SCANNER_BINARY
"""

import gzip
import hashlib
import os
import resource
import signal
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

SOURCE, BINARY = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE, "tests", "lib"))
from tmuxscreen import Session  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import format_fixtures  # noqa: E402

# The standard harmless test file, kept as hex so that no copy of it lies in the tree.
TEST_FILE = bytes.fromhex(
    "58354f2150254041505b345c505a58353428505e2937434329377d2445494341522d5354414e444152442d"
    "414e544956495255532d544553542d46494c452124482b482a")
SIG = "Test.File.Standard"


def mail_with(attachment, name):
    import base64
    body = base64.encodebytes(attachment).decode().replace("\n", "\r\n")
    return ("From: a@example.org\r\nSubject: test\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
            "Content-Type: text/plain\r\n\r\nsee attachment\r\n--b1\r\n"
            "Content-Type: application/octet-stream; name=\"%s\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n%s\r\n--b1--\r\n" % (name, body)).encode()


def zip_bytes(entries):
    import io
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            z.writestr(name, data)
    return buf.getvalue()


class ScannerCase(unittest.TestCase):
    def setUp(self):
        self.c = tempfile.mkdtemp(prefix="fenru-scanner-cli-")
        self.addCleanup(shutil.rmtree, self.c, True)  # also when the set-up fails
        self.fenru = os.path.join(self.c, "FENRU")
        os.mkdir(self.fenru)
        data = os.path.join(SOURCE, "data", "signatures")
        for name in os.listdir(data):
            shutil.copy(os.path.join(data, name), self.fenru)
        shutil.copy(BINARY, os.path.join(self.fenru, "QEBDOS32.EXE"))
        self.samples = os.path.join(self.c, "SAMPLES")
        self.make_samples()

    def put(self, rel, data):
        path = os.path.join(self.c, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def make_samples(self):
        shutil.rmtree(self.samples, ignore_errors=True)
        self.put("SAMPLES/EICAR.COM", TEST_FILE)
        self.put("SAMPLES/CLEAN.TXT", b"nothing to see\r\n")
        self.put("SAMPLES/A.ZIP", zip_bytes([("eicar.com", TEST_FILE), ("ok.txt", b"ok")]))
        self.put("SAMPLES/NEST.ZIP", zip_bytes([("inner.zip", zip_bytes([("deep/e.com", TEST_FILE)]))]))
        self.put("SAMPLES/E.GZ", gzip.compress(TEST_FILE))
        self.put("SAMPLES/MAIL.EML", mail_with(TEST_FILE, "invoice.com"))
        self.put("SAMPLES/COMMA.ZIP", zip_bytes([("a,b.com", TEST_FILE)]))
        self.put("SAMPLES/SUB/E2.COM", TEST_FILE)

    def env(self, **extra):
        e = {"FENRU_DRIVE_C": self.c, "PATH": "/usr/bin:/bin"}
        e.update(extra)
        return e

    def run_scan(self, *args, cwd=None, **env):
        p = subprocess.run([os.path.join(self.fenru, "QEBDOS32.EXE")] + list(args),
                           cwd=cwd or self.fenru, env=self.env(**env), stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=60)
        return p.returncode, p.stdout.decode("latin-1")

    def report(self, name="REPORT.TXT"):
        with open(os.path.join(self.fenru, name), "rb") as f:
            raw = f.read()
        self.assertTrue(raw.endswith(b"\r\n"))
        self.assertNotIn(b"\n", raw.replace(b"\r\n", b""), "every line ends in CR LF")
        return raw.decode("latin-1").split("\r\n")[:-1]

    def findings(self, lines):
        return [line for line in lines if "  infected: " in line]

    def reading(self, p, name):
        """True while the scan started as p holds the file name open."""
        fds = "/proc/%d/fd" % p.pid
        try:
            entries = os.listdir(fds)
        except OSError:  # ended: not reading anything
            entries = []
        for fd in entries:
            try:
                if os.readlink(os.path.join(fds, fd)).endswith(name):
                    return True
            except OSError:  # closed between the listing and the look
                pass
        return False

    def wait_reading(self, p, name):
        deadline = time.monotonic() + 30
        while not self.reading(p, name):
            self.assertIsNone(p.poll(), "the scan ended before it reached " + name)
            self.assertLess(time.monotonic(), deadline, "the scan never reached " + name)
            time.sleep(0.02)


class Report(ScannerCase):
    def test_every_packing_is_found_and_the_report_reads_as_items(self):
        status, _ = self.run_scan("/W=REPORT.TXT", "C:\\SAMPLES")
        self.assertEqual(status, 1)
        lines = self.report()
        self.assertEqual(self.findings(lines), [
            "C:\\SAMPLES\\A.ZIP  eicar.com  infected: " + SIG,
            "C:\\SAMPLES\\COMMA.ZIP  a;b.com  infected: " + SIG,
            "C:\\SAMPLES\\E.GZ  E  infected: " + SIG,
            "C:\\SAMPLES\\EICAR.COM  infected: " + SIG,
            "C:\\SAMPLES\\MAIL.EML  invoice.com  infected: " + SIG,
            "C:\\SAMPLES\\NEST.ZIP  inner.zip > deep/e.com  infected: " + SIG,
            "C:\\SAMPLES\\SUB\\E2.COM  infected: " + SIG,
        ])
        self.assertIn("C:\\SAMPLES\\CLEAN.TXT  OK", lines)
        self.assertTrue(lines[0].startswith("QEBDOS32.EXE  "))
        self.assertIn("Path: C:\\SAMPLES", lines)
        self.assertIn("Switches: /W=REPORT.TXT", lines)
        for total in ("Files scanned: 8", "Infected: 7", "Errors: 0"):
            self.assertIn(total, lines)
        self.assertTrue(lines[-1].startswith("Time: "), "the totals end the report")
        for line in lines:
            self.assertNotIn(",", line)

    def test_each_switch_changes_what_happens(self):
        eicar = "C:\\SAMPLES\\EICAR.COM  infected: " + SIG
        cases = [
            ("/O-", lambda l: "C:\\SAMPLES\\CLEAN.TXT  OK" not in l and eicar in l),
            ("/R", lambda l: not any("SUB\\" in x for x in l) and eicar in l),
            ("/A", lambda l: not any(x.startswith("C:\\SAMPLES\\A.ZIP  eicar") for x in l)
             and any(x.startswith("C:\\SAMPLES\\E.GZ  E  infected") for x in l)),
            ("/U", lambda l: not any(x.startswith("C:\\SAMPLES\\E.GZ  E") for x in l)
             and any(x.startswith("C:\\SAMPLES\\A.ZIP  eicar") for x in l)),
            ("/MD- /MP-", lambda l: not any("invoice.com" in x for x in l) and eicar in l),
            ("/V", lambda l: [x for x in l if x.startswith("C:\\SAMPLES\\EICAR.COM  infected")] == [
                eicar, eicar + ".Md5", eicar + ".Sha256"]),
            ("/-", lambda l: "C:\\SAMPLES\\EICAR.COM  moved to C:\\FENRU\\QUARANT\\EICAR.COM" in l
             and os.path.exists(os.path.join(self.fenru, "QUARANT", "EICAR.COM"))
             and not os.path.exists(os.path.join(self.samples, "EICAR.COM"))
             and "C:\\SAMPLES\\A.ZIP  left in place: the infected item is inside an archive or mail file" in l
             and os.path.exists(os.path.join(self.samples, "A.ZIP"))),
            ("/E", lambda l: "C:\\SAMPLES\\EICAR.COM  deleted" in l
             and not os.path.exists(os.path.join(self.samples, "EICAR.COM"))
             and not os.path.exists(os.path.join(self.samples, "SUB", "E2.COM"))
             and os.path.exists(os.path.join(self.samples, "NEST.ZIP"))),
        ]
        for switches, holds in cases:
            with self.subTest(switches):
                self.make_samples()
                shutil.rmtree(os.path.join(self.fenru, "QUARANT"), ignore_errors=True)
                status, _ = self.run_scan("/W=REPORT.TXT", *switches.split(), "C:\\SAMPLES")
                self.assertEqual(status, 1)
                lines = self.report()
                self.assertTrue(holds(lines), "\n".join(lines))

    def test_append_adds_a_second_report(self):
        self.run_scan("/W=REPORT.TXT", "/O-", "C:\\SAMPLES\\CLEAN.TXT")
        self.run_scan("/W=REPORT.TXT", "/WA", "/O-", "C:\\SAMPLES\\EICAR.COM")
        lines = self.report()
        self.assertEqual(sum(1 for x in lines if x.startswith("QEBDOS32.EXE  ")), 2)
        self.assertEqual(self.findings(lines), ["C:\\SAMPLES\\EICAR.COM  infected: " + SIG])
        self.run_scan("/W=REPORT.TXT", "/O-", "C:\\SAMPLES\\CLEAN.TXT")
        self.assertEqual(sum(1 for x in self.report() if x.startswith("QEBDOS32.EXE  ")), 1)

    def test_malformed_database_line_is_reported_and_skipped(self):
        self.put("FENRU/BAD.AVC", b"Good.One:0:*:6e6f7468696e67\r\nBroken:0:*:4G\r\n")
        status, _ = self.run_scan("/W=REPORT.TXT", "/O-", "C:\\SAMPLES")
        self.assertEqual(status, 1)
        lines = self.report()
        self.assertIn("Database BAD.AVC line 2: bad hex digit 'G' at position 2 - line skipped", lines)
        self.assertIn("C:\\SAMPLES\\CLEAN.TXT  infected: Good.One", lines)
        self.assertIn("C:\\SAMPLES\\EICAR.COM  infected: " + SIG, lines)
        self.assertIn("Errors: 1", lines)

    def test_archive_bomb_is_stopped_by_the_limits(self):
        shutil.rmtree(self.samples)
        self.put("SAMPLES/BOMB.GZ", gzip.compress(bytes(64 << 20), compresslevel=9))
        self.put("SAMPLES/MANY.ZIP", zip_bytes([("f%d" % i, b"x") for i in range(10)]))
        bomb = "C:\\SAMPLES\\BOMB.GZ  BOMB  %slimit exceeded: unpacks to more than 250 times its size - item skipped"
        many = "C:\\SAMPLES\\MANY.ZIP  f3  %slimit exceeded: more than 3 packed items - rest not scanned"
        # A limit reached is counted and shown; an error only when asked, as clamscan has it.
        for switches, status, said, errors in (
                (["/O-"], 0, "", "Errors: 0"),
                (["/O-", "--alert-exceeds-max"], 2, "error: ", "Errors: 2")):
            with self.subTest(switches):
                t0 = time.monotonic()
                got, _ = self.run_scan("/W=REPORT.TXT", *switches, "C:\\SAMPLES", FENRU_SCAN_MAX_FILES="3")
                self.assertLess(time.monotonic() - t0, 10)
                self.assertEqual(got, status)
                lines = self.report()
                self.assertIn(bomb % said, lines)
                self.assertIn(many % said, lines)
                self.assertIn(errors, lines)
                self.assertEqual("Limits reached (the rest of an item not scanned): 2" in lines, not said)
        # The option stands before the setting.
        self.run_scan("/W=REPORT.TXT", "/O-", "--max-files=5", "C:\\SAMPLES", FENRU_SCAN_MAX_FILES="3")
        self.assertIn("C:\\SAMPLES\\MANY.ZIP  f5  limit exceeded: more than 5 packed items - rest not scanned",
                      self.report())


class Paths(ScannerCase):
    def test_dos_paths_and_what_is_never_scanned(self):
        # "C:" is the current folder: the report being written and the cache are not scanned.
        self.run_scan("/W=REPORT.TXT", "/O-", "C:\\SAMPLES\\EICAR.COM")
        status, _ = self.run_scan("/W=REPORT.TXT", "/WA", "C:")
        lines = self.report()
        self.assertIn("Path: C:\\FENRU", lines)
        self.assertIn("C:\\FENRU\\QEBDOS32.EXE  OK", lines)
        self.assertFalse(any(x.startswith("C:\\FENRU\\REPORT.TXT") or "SIGCACHE" in x for x in lines),
                         "\n".join(lines))
        # The compiled cache holds the patterns themselves: found as infected, were it scanned.
        self.assertIn("C:\\FENRU\\.fenru-sigcache  skipped: own file; not scanned", lines)
        self.assertFalse([x for x in self.findings(lines) if "fenru-" in x], "\n".join(lines))
        # Lower case and a file of its own; a missing path.
        self.assertEqual(self.run_scan("/W=R2.TXT", "c:\\samples\\eicar.com")[0], 1)
        self.assertEqual(self.findings(self.report("R2.TXT")), ["C:\\SAMPLES\\EICAR.COM  infected: " + SIG])
        self.assertEqual(self.run_scan("/W=R3.TXT", "C:\\NOPE\\X")[0], 2)
        self.assertIn("C:\\NOPE\\X  error: Path not found", self.report("R3.TXT"))
        # A drive letter that is not mapped.
        self.assertEqual(self.run_scan("/W=R4.TXT", "Q:\\")[0], 2)
        self.assertIn("Q:\\  error: Invalid drive specification", self.report("R4.TXT"))

    def test_long_names_in_a_dos_path_as_a_dos_box_shows_them(self):
        self.put("SAMPLES/My Documents/R\u00e9sum\u00e9.COM".encode().decode(), TEST_FILE)
        status, _ = self.run_scan("/W=REPORT.TXT", "/O-", "c:\\samples\\my documents")
        self.assertEqual(status, 1)
        lines = self.report()
        self.assertIn("Path: C:\\SAMPLES\\My Documents", lines)
        self.assertIn("C:\\SAMPLES\\My Documents\\R\x82sum\x82.COM  infected: " + SIG, lines)
        # Split at its blank, as a command line is: still the one folder.
        self.assertEqual(self.run_scan("/W=REPORT.TXT", "/O-", "C:\\SAMPLES\\My", "Documents")[0], 1)
        self.assertEqual([x for x in self.report() if x.startswith("Path: ")], ["Path: C:\\SAMPLES\\My Documents"])

    def test_quarantine_and_old_report_are_left_alone(self):
        self.run_scan("/W=REPORT.TXT", "/-", "C:\\SAMPLES")
        self.assertTrue(os.path.exists(os.path.join(self.fenru, "QUARANT", "EICAR.COM")))
        # The quarantine lies inside C:\, and a report that holds the test file is scanned over.
        self.put("REPORT.TXT", TEST_FILE + b"\r\n")
        self.run_scan("/W=C:\\REPORT.TXT", "/WA", "/O-", "C:\\")
        with open(os.path.join(self.c, "REPORT.TXT"), "rb") as f:
            lines = f.read().decode("latin-1").split("\r\n")
        self.assertFalse(any("QUARANT\\" in x or x.startswith("C:\\REPORT.TXT") for x in lines),
                         "\n".join(lines))
        # Another FENRU's quarantine, as a rescue scan of C: meets it: its copies are the
        # scanner's own, those with a header and those made before copies had one; a file the
        # index does not list is scanned.
        other = os.path.join(self.c, "OTHER", "QUARANT")
        shutil.copytree(os.path.join(self.fenru, "QUARANT"), other)
        with open(os.path.join(other, "E2.COM"), "wb") as f:  # as an earlier version left it
            f.write(TEST_FILE)
        self.put("OTHER/QUARANT/PLANTED.COM", TEST_FILE)
        status, _ = self.run_scan("/W=REPORT.TXT", "/O-", "C:\\OTHER")
        lines = self.report()
        for own in ("EICAR.COM", "E2.COM"):
            self.assertIn("C:\\OTHER\\QUARANT\\%s  skipped: own file; not scanned" % own, lines)
        self.assertEqual(self.findings(lines), ["C:\\OTHER\\QUARANT\\PLANTED.COM  infected: " + SIG])
        self.assertEqual(status, 1)

    def test_links_loops_and_nothing_outside_the_path_is_deleted(self):
        outside = tempfile.mkdtemp(prefix="fenru-outside-")
        self.addCleanup(shutil.rmtree, outside, True)
        with open(os.path.join(outside, "OUT.COM"), "wb") as f:
            f.write(TEST_FILE)
        os.symlink(self.samples, os.path.join(self.samples, "SUB", "LOOP"))
        os.symlink("/nonexistent/x", os.path.join(self.samples, "DEAD.COM"))
        os.symlink(outside, os.path.join(self.samples, "OUTSIDE"))
        os.symlink(os.path.join(self.samples, "EICAR.COM"), os.path.join(self.samples, "ALINK.COM"))
        status, _ = self.run_scan("/W=REPORT.TXT", "/O-", "/E", "C:\\SAMPLES")
        lines = self.report()
        self.assertIn("C:\\SAMPLES\\DEAD.COM  skipped: broken symbolic link", lines)
        self.assertIn("C:\\SAMPLES\\SUB\\LOOP  skipped: symbolic link loop", lines)
        # A folder a link leads to outside every drive is scanned under its real path.
        self.assertIn(outside + "/OUT.COM  infected: " + SIG, lines)
        self.assertIn(outside + "/OUT.COM  left in place: outside the scanned path", lines)
        self.assertEqual(status, 1)
        self.assertIn("C:\\SAMPLES\\ALINK.COM  left in place: symbolic link", lines)
        self.assertTrue(os.path.exists(os.path.join(outside, "OUT.COM")))
        self.assertFalse(os.path.exists(os.path.join(self.samples, "EICAR.COM")))

    def test_unknown_switch_and_missing_databases(self):
        status, out = self.run_scan("/Z", "C:")
        self.assertEqual(status, 2)
        self.assertIn("Unknown switch /Z", out)
        for n in ("XIR1.AVC", "XIR2.AVC"):
            os.remove(os.path.join(self.fenru, n))
        status, _ = self.run_scan("/W=REPORT.TXT", "C:\\SAMPLES")
        self.assertEqual(status, 2)
        said = [x for x in self.report() if x.startswith("error: no signature databases found in ")]
        self.assertEqual(len(said), 1, self.report())
        for place in (self.fenru + " (the scanner's folder)", "*.AVC", ".ndb", ".cvd"):
            self.assertIn(place, said[0])


class Threads(ScannerCase):
    """Many threads give the report, the totals and the actions of one thread, byte for byte."""

    def make_tree(self):
        self.make_samples()
        for d in range(6):
            for i in range(60):
                data = TEST_FILE if i == 7 else b"clean %d %d\r\n" % (d, i) * (1 + i % 9)
                self.put("SAMPLES/T%d/F%02d.COM" % (d, i), data)
            self.put("SAMPLES/T%d/E.COM" % d, TEST_FILE)  # same name: quarantine numbers them
        os.mkfifo(os.path.join(self.samples, "PIPE.COM"))
        os.symlink("/nonexistent/x", os.path.join(self.samples, "DEAD.COM"))
        # A link after its target: an action on EICAR.COM must come before this link is looked at.
        os.symlink(os.path.join(self.samples, "EICAR.COM"), os.path.join(self.samples, "ZLINK.COM"))

    def state(self):
        found = []
        for root, dirs, files in os.walk(self.c):
            for n in files:
                found.append(os.path.relpath(os.path.join(root, n), self.c))
        return sorted(x for x in found if not x.startswith("FENRU" + os.sep + "REPORT"))

    def test_one_thread_and_many_give_the_same_report_and_the_same_actions(self):
        for switches in ([], ["/-"], ["/E"], ["/O-", "/V"]):
            with self.subTest(switches):
                results = []
                for threads in ("1", "8"):
                    self.make_tree()
                    shutil.rmtree(os.path.join(self.fenru, "QUARANT"), ignore_errors=True)
                    status, _ = self.run_scan("/W=REPORT.TXT", *switches, "C:\\SAMPLES",
                                              FENRU_SCAN_THREADS=threads, FENRU_SCAN_CLEAN_CACHE="0")
                    lines = [x for x in self.report() if not x.startswith(("Date: ", "Time: "))]
                    results.append((status, lines, self.state()))
                self.assertEqual(results[0][0], results[1][0])
                self.assertEqual(results[0][1], results[1][1])
                self.assertEqual(results[0][2], results[1][2])
                lines = results[1][1]
                # The samples, the tree, and ZLINK.COM unless its target went first.
                acted = switches in (["/E"], ["/-"])
                self.assertIn("Files scanned: %d" % (8 + 6 * 61 + (not acted)), lines)
                self.assertIn("C:\\SAMPLES\\PIPE.COM  skipped: FIFO", lines)
                self.assertEqual("C:\\SAMPLES\\ZLINK.COM  skipped: broken symbolic link" in lines, acted)
                if switches == ["/-"]:
                    self.assertIn("C:\\SAMPLES\\T5\\E.COM  moved to C:\\FENRU\\QUARANT\\E.004", lines)

    def test_a_stopped_scan_reports_the_files_before_the_stop_and_none_after(self):
        shutil.rmtree(self.samples)
        for i in range(300):
            self.put("SAMPLES/A%03d.TXT" % i, b"a %d\r\n" % i)
            self.put("SAMPLES/Z%03d.COM" % i, TEST_FILE if i % 30 == 0 else b"z %d\r\n" % i)
        with open(os.path.join(self.samples, "M.BIN"), "wb") as f:
            f.truncate(256 << 30)  # sparse: still being read when the stop comes
        p = subprocess.Popen([os.path.join(self.fenru, "QEBDOS32.EXE"), "/W=REPORT.TXT", "C:\\SAMPLES"],
                             cwd=self.fenru, env=self.env(FENRU_SCAN_THREADS="4"),
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        self.wait_reading(p, "M.BIN")
        time.sleep(1)  # the Z files are scanned by the other threads by now
        p.send_signal(signal.SIGINT)
        self.assertEqual(p.wait(timeout=20), 2)
        lines = self.report()
        files = [x for x in lines if x.startswith("C:\\")]
        self.assertEqual(files, ["C:\\SAMPLES\\A%03d.TXT  OK" % i for i in range(300)])
        self.assertIn("Files scanned: 301", lines)  # M.BIN was begun
        self.assertTrue(any(x.startswith("Scan stopped by ") for x in lines))


class CleanCache(ScannerCase):
    """A file found clean is not read again until it or the databases change."""

    def test_unchanged_files_are_not_read_again_and_every_change_is_seen(self):
        shutil.rmtree(self.samples)
        for n in ("K1", "K2", "K3", "K4", "K5", "K6", "K7"):
            self.put("SAMPLES/%s.TXT" % n, b"x" * len(TEST_FILE))
        self.put("SAMPLES/P.ZIP", zip_bytes([("a.txt", b"a"), ("b.txt", b"b")]))
        self.put("SAMPLES/BAD.COM", TEST_FILE)
        time.sleep(2.2)  # files changed in the last two seconds are not remembered
        first = self.scan_lines()
        self.assertIn("Files scanned: 9", first)
        self.assertIn("Packed items scanned: 2", first)
        self.assertFalse(any(x.startswith("Known clean") for x in first))
        again = self.scan_lines()
        self.assertIn("Known clean from earlier scans (not read again): 8", again)
        self.assertIn("Known infected from earlier scans (not read again): 1", again)
        # The totals count what this run read: nothing.
        for total in ("Files scanned: 0", "Packed items scanned: 0", "Data scanned: 0.0 MB"):
            self.assertIn(total, again)
        self.assertEqual(self.body(first), self.body(again), "the same report")

        k = lambda n: os.path.join(self.samples, n + ".TXT")
        st = os.stat(k("K1"))
        with open(k("K1"), "r+b") as f:  # same size, the time put back: only ctime tells
            f.write(TEST_FILE)
        os.utime(k("K1"), ns=(st.st_atime_ns, st.st_mtime_ns))
        os.utime(k("K2"))                 # touched
        os.replace(k("K7"), k("K3"))      # renamed over
        os.remove(k("K4"))                # replaced
        self.put("SAMPLES/K4.TXT", b"x" * len(TEST_FILE))
        changed = self.scan_lines()
        self.assertIn("C:\\SAMPLES\\K1.TXT  infected: " + SIG, changed)
        self.assertIn("Known clean from earlier scans (not read again): 3", changed)  # K5 K6 P.ZIP

        os.utime(os.path.join(self.fenru, "XIR1.AVC"))  # a database changed: all is read again
        self.assertFalse(any(x.startswith("Known clean") for x in self.scan_lines()))
        off = self.scan_lines(FENRU_SCAN_CLEAN_CACHE="0")
        self.assertFalse(any(x.startswith("Known clean") for x in off))

    def test_a_rescan_that_loads_the_databases_late_reports_as_a_cold_run(self):
        # An unreadable line and an unsupported kind: start lines a late load must still show.
        with open(os.path.join(self.fenru, "extra.ndb"), "w") as f:
            f.write("Broken.Line:0:*:zz\n")
        with open(os.path.join(self.fenru, "extra.cbc"), "w") as f:
            f.write("bytecode\n")
        shutil.rmtree(self.samples)
        for n in ("K1", "K2", "K3"):
            self.put("SAMPLES/%s.TXT" % n, b"x" * 40)
        time.sleep(2.2)
        cold = lambda: self.body(self.scan_lines(FENRU_SCAN_CLEAN_CACHE="0"))
        first = self.scan_lines()
        self.assertTrue(any("signatures of unsupported kinds skipped" in x for x in first), first)
        self.assertTrue(any(x.startswith("Database extra.ndb line 1: ") for x in first), first)
        code, screen = self.run_scan("/W=REPORT.TXT", "C:\\SAMPLES")  # nothing to read: no load
        again = self.report()
        self.assertIn("Known clean from earlier scans (not read again): 3", again)
        self.assertEqual(self.body(first), self.body(again))
        self.assertIn("1 signatures of unsupported kinds skipped: .cbc 1", screen)
        self.assertEqual(code, 2)  # the unreadable line is an error, loaded or not

        k1 = os.path.join(self.samples, "K1.TXT")
        self.put("SAMPLES/K1.TXT", TEST_FILE)  # read, so loaded in the middle of the scan
        late = self.body(self.scan_lines())
        self.assertIn("C:\\SAMPLES\\K1.TXT  infected: " + SIG, late)
        self.assertEqual(late, cold())

        cache = os.path.join(self.fenru, ".fenru-sigcache")
        with open(cache, "r+b") as f:  # the compiled tables damaged, the header whole
            f.seek(-1, 2)
            last = f.read(1)
            f.seek(-1, 2)
            f.write(bytes([last[0] ^ 0xff]))
        os.utime(k1)
        self.assertEqual(self.body(self.scan_lines()), late, "compiled afresh")

        with open(os.path.join(self.fenru, "extra.ndb"), "a") as f:  # a database changed
            f.write("Local.X:0:*:%s\n" % ("78" * 20))
        changed = self.body(self.scan_lines())
        self.assertIn("C:\\SAMPLES\\K2.TXT  infected: Local.X", changed)
        self.assertEqual(changed, cold())

    def scan_lines(self, **env):
        self.run_scan("/W=REPORT.TXT", "C:\\SAMPLES", **env)
        return self.report()

    def body(self, lines):
        return [x for x in lines if not x.startswith(("Date: ", "Time: ", "Known clean", "Known infected",
                                                      "Files scanned: ", "Packed items scanned: ",
                                                      "Data scanned: "))]


class Keys(ScannerCase):
    def test_esc_stops_a_long_scan_and_arrows_do_not(self):
        shutil.rmtree(self.samples)
        os.makedirs(self.samples)
        with open(os.path.join(self.samples, "BIG.BIN"), "wb") as f:
            f.truncate(256 << 30)  # sparse: reading it takes far longer than the test
        with Session([os.path.join(self.fenru, "QEBDOS32.EXE"), "/W=REPORT.TXT", "C:\\SAMPLES"],
                     cwd=self.fenru, env=self.env()) as s:
            s.wait_for("C:\\SAMPLES\\BIG.BIN", timeout=30)
            s.send("Up")
            s.send("F1")
            time.sleep(0.5)
            self.assertIsNone(s.exit_status(), "a key sequence is not Esc")
            t0 = time.monotonic()
            s.send("Escape")
            self.assertEqual(s.wait_exit(), 2)
            self.assertLess(time.monotonic() - t0, 2)
            s.wait_for("Scan stopped by the user (Esc)")
            modes = s.stty_after().split()
            self.assertIn("icanon", modes)
            self.assertIn("echo", modes)
        self.assertIn("Scan stopped by the user (Esc)", self.report())


class Survival(ScannerCase):
    """The previous REPORT.TXT stays whole until a new one is complete."""

    OLD = b"OLD REPORT\r\nC:\\X  OK\r\n"

    def big_sample(self):
        shutil.rmtree(self.samples)
        os.makedirs(self.samples)
        self.put("SAMPLES/A.COM", TEST_FILE)
        with open(os.path.join(self.samples, "BIG.BIN"), "wb") as f:
            f.truncate(256 << 30)  # sparse: reading it takes far longer than the test

    def start(self, *args):
        p = subprocess.Popen([os.path.join(self.fenru, "QEBDOS32.EXE")] + list(args), cwd=self.fenru,
                             env=self.env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        self.wait_reading(p, "BIG.BIN")
        return p

    def test_a_killed_scan_leaves_the_previous_report_byte_for_byte(self):
        self.run_scan("/W=REPORT.TXT", "C:\\SAMPLES")  # the signature cache is written now
        self.big_sample()
        for switches in ([], ["/WA"]):
            with self.subTest(switches):
                self.put("FENRU/REPORT.TXT", self.OLD)
                before = sorted(os.listdir(self.fenru))
                p = self.start("/W=REPORT.TXT", *switches, "C:\\SAMPLES")
                p.kill()
                p.wait()
                with open(os.path.join(self.fenru, "REPORT.TXT"), "rb") as f:
                    self.assertEqual(f.read(), self.OLD)
                self.assertEqual(sorted(os.listdir(self.fenru)), before, "nothing left behind")

    def test_a_report_that_cannot_be_written_is_said_and_the_old_one_kept(self):
        self.run_scan("/W=REPORT.TXT", "C:\\SAMPLES")  # the signature cache is written now
        for switches in ([], ["/WA"]):
            with self.subTest(switches):
                self.put("FENRU/REPORT.TXT", self.OLD)

                def full_disk():  # every write past 600 bytes fails, as on a full disk
                    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                    resource.setrlimit(resource.RLIMIT_FSIZE, (600, 600))

                p = subprocess.run([os.path.join(self.fenru, "QEBDOS32.EXE"), "/W=REPORT.TXT",
                                    *switches, "C:\\SAMPLES"], cwd=self.fenru, env=self.env(),
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                                   preexec_fn=full_disk)
                self.assertEqual(p.returncode, 1, "the finding still decides the status")
                self.assertIn("error: the report REPORT.TXT could not be written (File too large)"
                              " - the previous one is kept", p.stdout.decode("latin-1"))
                with open(os.path.join(self.fenru, "REPORT.TXT"), "rb") as f:
                    self.assertEqual(f.read(), self.OLD)
                self.assertFalse([n for n in os.listdir(self.fenru) if "REPORT" in n.upper()
                                  and n != "REPORT.TXT"])

    def test_a_file_cut_short_while_it_is_read_is_an_error(self):
        self.big_sample()
        os.remove(os.path.join(self.samples, "A.COM"))
        p = self.start("/W=REPORT.TXT", "C:\\SAMPLES")
        time.sleep(0.3)  # well into its 256 GB
        os.truncate(os.path.join(self.samples, "BIG.BIN"), 1000)
        self.assertEqual(p.wait(timeout=30), 2)
        lines = self.report()
        self.assertIn("C:\\SAMPLES\\BIG.BIN  error: changed during the scan", lines)
        self.assertIn("Errors: 1", lines)
        data = [x for x in lines if x.startswith("Data scanned: ")]
        self.assertLess(float(data[0].split()[2]), 200 << 10, "the bytes read, not the size it had")

    def test_signals_stop_the_scan_as_esc_does(self):
        self.big_sample()
        for sig, said in ((signal.SIGTERM, "SIGTERM"), (signal.SIGHUP, "SIGHUP"),
                          (signal.SIGINT, "Ctrl-C (SIGINT)")):
            with self.subTest(said):
                p = self.start("/W=REPORT.TXT", "C:\\SAMPLES")
                p.send_signal(sig)
                self.assertEqual(p.wait(timeout=30), 1)  # A.COM was found before
                lines = self.report()
                self.assertIn("Scan stopped by " + said, lines)
                self.assertIn("C:\\SAMPLES\\A.COM  infected: " + SIG, lines)
                self.assertTrue(lines[-1].startswith("Time: "), "the totals end the report")

    def test_ctrl_c_through_the_terminal_ends_with_a_report_that_says_so(self):
        self.big_sample()
        os.remove(os.path.join(self.samples, "A.COM"))
        # The session's shell is in the same process group: it must outlive the Ctrl-C to tell
        # the status (the scanner takes the signal over all the same).
        command = "trap '' INT; ./QEBDOS32.EXE /W=REPORT.TXT 'C:\\SAMPLES'"
        with Session(command, cwd=self.fenru, env=self.env()) as s:
            s.wait_for("C:\\SAMPLES\\BIG.BIN", timeout=30)
            s.send("C-c")
            self.assertEqual(s.wait_exit(), 2)
            s.wait_for("Scan stopped by Ctrl-C (SIGINT)")
            modes = s.stty_after().split()
            self.assertIn("icanon", modes)
            self.assertIn("echo", modes)
        self.assertIn("Scan stopped by Ctrl-C (SIGINT)", self.report())

    def test_ctrl_c_under_the_interpreter_still_ends_with_the_report(self):
        # As the front end runs it: the interpreter leads the terminal's session and must wait
        # for the scanner to finish its report instead of dying first.
        import pty
        import select
        self.big_sample()
        interpreter = os.path.join(os.path.dirname(os.path.abspath(BINARY)), "fenru-command")
        if not os.path.exists(interpreter):
            self.skipTest("no fenru-command")
        pid, fd = pty.fork()
        if pid == 0:
            try:
                os.chdir(self.fenru)
                os.execve(interpreter, [interpreter, "/C", "QEBDOS32.EXE /W=REPORT.TXT C:\\SAMPLES"],
                          self.env())
            finally:
                os._exit(127)
        screen = b""

        def read_until(done):
            nonlocal screen
            deadline = time.monotonic() + 30
            while not done() and time.monotonic() < deadline:
                if select.select([fd], [], [], 0.1)[0]:
                    try:
                        data = os.read(fd, 4096)
                    except OSError:  # the terminal's last process has ended
                        return
                    if not data:
                        return
                    screen += data

        read_until(lambda: b"BIG.BIN" in screen)
        self.assertIn(b"BIG.BIN", screen)
        os.write(fd, b"\x03")
        read_until(lambda: False)
        _, status = os.waitpid(pid, 0)
        os.close(fd)
        self.assertTrue(os.WIFEXITED(status), "the interpreter ended by signal %d" % os.WTERMSIG(status))
        self.assertIn("Scan stopped by Ctrl-C (SIGINT)", self.report())
        self.assertIn(b"Scan stopped by Ctrl-C (SIGINT)", screen)


class QuarantineRoundTrip(ScannerCase):
    def index(self):
        with open(os.path.join(self.fenru, "QUARANT", "QUARANT.IDX"), "rb") as f:
            return [line.split(b"\t") for line in f.read().split(b"\r\n")[:-1]]

    def test_a_quarantined_file_goes_back_byte_for_byte_and_clashes_never_overwrite(self):
        shutil.rmtree(self.samples)
        first, second = TEST_FILE + b" one", TEST_FILE + b" two"
        a = self.put("SAMPLES/EICAR.COM", first)
        b = self.put("SAMPLES/SUB/EICAR.COM", second)
        os.chmod(a, 0o751)
        os.utime(a, (1000000000, 1000000000))
        status, _ = self.run_scan("/W=REPORT.TXT", "/-", "C:\\SAMPLES")
        self.assertEqual(status, 1)
        lines = self.report()
        self.assertIn("C:\\SAMPLES\\EICAR.COM  moved to C:\\FENRU\\QUARANT\\EICAR.COM", lines)
        self.assertIn("C:\\SAMPLES\\SUB\\EICAR.COM  moved to C:\\FENRU\\QUARANT\\EICAR.000", lines)
        self.assertFalse(os.path.exists(a) or os.path.exists(b))
        idx = self.index()
        self.assertEqual([r[0] for r in idx], [b"EICAR.COM", b"EICAR.000"])
        self.assertEqual(idx[0][1:6], [b"C:\\SAMPLES\\EICAR.COM", a.encode(), str(len(first)).encode(),
                                       hashlib.sha256(first).hexdigest().encode(), SIG.encode()])

        # Something in the way: nothing changes.
        self.put("SAMPLES/EICAR.COM", b"new file")
        status, out = self.run_scan("/RESTORE=EICAR.COM")
        self.assertEqual(status, 2)
        self.assertIn("a file is in the way at C:\\SAMPLES\\EICAR.COM - nothing changed", out)
        self.assertEqual(len(self.index()), 2)
        os.remove(a)

        status, out = self.run_scan("/RESTORE=eicar.com")
        self.assertEqual(status, 0, out)
        self.assertIn("C:\\FENRU\\QUARANT\\EICAR.COM  restored to C:\\SAMPLES\\EICAR.COM", out)
        with open(a, "rb") as f:
            self.assertEqual(f.read(), first)
        st = os.stat(a)
        self.assertEqual((st.st_mode & 0o7777, int(st.st_mtime)), (0o751, 1000000000))
        self.assertEqual([r[0] for r in self.index()], [b"EICAR.000"])
        self.assertFalse(os.path.exists(os.path.join(self.fenru, "QUARANT", "EICAR.COM")))
        status, out = self.run_scan("/RESTORE")
        self.assertEqual(status, 0)
        self.assertIn("EICAR.000  from C:\\SAMPLES\\SUB\\EICAR.COM  " + SIG, out)


    def test_a_scanner_killed_while_it_quarantines_leaves_no_copy_the_index_lists_nor_a_stray(self):
        shutil.rmtree(self.samples)
        big = self.put("SAMPLES/BIG.COM", TEST_FILE)
        os.truncate(big, 256 << 20)  # its copy takes a while to reach the disk
        quarantine = os.path.join(self.fenru, "QUARANT")
        p = subprocess.Popen([os.path.join(self.fenru, "QEBDOS32.EXE"), "/W=REPORT.TXT", "/-", "C:\\SAMPLES"],
                             cwd=self.fenru, env=self.env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        deadline = time.monotonic() + 30
        while not (os.path.isdir(quarantine) and any(n.startswith(".fenru-quarantine-") for n in os.listdir(quarantine))):
            self.assertIsNone(p.poll(), "the copy was whole before it could be caught under way")
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.001)
        p.kill()
        p.wait()
        self.assertTrue(os.path.exists(big), "the original stays")
        self.assertNotIn("BIG.COM", os.listdir(quarantine))
        self.assertFalse(os.path.exists(os.path.join(quarantine, "QUARANT.IDX")) and self.index())
        # The next quarantine leaves only what its index lists.
        os.remove(big)
        self.put("SAMPLES/SMALL.COM", TEST_FILE)
        self.assertEqual(self.run_scan("/W=REPORT.TXT", "/-", "C:\\SAMPLES")[0], 1)
        self.assertEqual(sorted(os.listdir(quarantine)), ["QUARANT.IDX", "SMALL.COM"])
        self.assertEqual([r[0] for r in self.index()], [b"SMALL.COM"])


class Libraries(ScannerCase):
    """The digest and regular-expression libraries are loaded only when a scan needs them; a run
    that needed one and could not load it says so, counts the files as errors and saves no
    result that a later run with the library would take for whole."""

    def stand_ins(self, names=("libcrypto.so.3", "libpcre2-8.so.0")):
        # Libraries of the loaded names that hold none of the calls, found first on the path.
        d = os.path.join(self.c, "libs")
        os.mkdir(d)
        src = os.path.join(d, "empty.c")
        with open(src, "w") as f:
            f.write("int fenru_nothing;\n")
        for name in names:
            subprocess.run(["cc", "-shared", "-fPIC", "-o", os.path.join(d, name), src], check=True)
        return d

    def test_a_missing_library_is_an_error_and_nothing_is_saved_from_that_run(self):
        hashed = self.put("LIBS/HASHED.TXT", b"hello world\n")
        self.put("LIBS/PLAIN.TXT", b"plain\n")
        db = os.path.join(self.c, "CLAMDB")
        os.mkdir(db)
        with open(os.path.join(db, "t.hdb"), "w") as f:
            f.write("%s:12:Test.Hash\n" % hashlib.md5(b"hello world\n").hexdigest())
        with open(os.path.join(db, "t.ldb"), "w") as f:
            f.write("Test.Pcre;Target:0;0&1;68656c6c6f;0/wor+ld/\n")
        libs = self.stand_ins()
        caches = lambda: sorted(n for n in os.listdir(self.fenru) if n.startswith(".fenru-"))

        # Neither library is needed for the kit's own databases alone.
        status, out = self.run_scan("/O-", r"C:\LIBS", LD_LIBRARY_PATH=libs)
        self.assertEqual(status, 0, out)
        self.assertIn("Files scanned: 2", out)

        # Cold, without them: the regular expression is refused and said, the file needing a
        # digest is an error, and neither cache is written.
        for n in caches():
            os.remove(os.path.join(self.fenru, n))
        status, out = self.run_scan("/O-", r"C:\LIBS", LD_LIBRARY_PATH=libs, FENRU_SCAN_DATABASES=db)
        self.assertEqual(status, 2, out)
        self.assertIn("bad regular expression (cannot load the regular-expression library)", out)
        self.assertIn(r"C:\LIBS\HASHED.TXT  error: cannot load the digest library - not scanned", out)
        self.assertIn("Note: signature cache not saved (a library the scan needs could not be loaded)", out)
        self.assertIn("Note: the record of clean files was not saved", out)
        self.assertEqual(caches(), [])

        # With the libraries the next run is whole: both signatures, found in the one file.
        status, out = self.run_scan("/O-", "/V", r"C:\LIBS", FENRU_SCAN_DATABASES=db)
        self.assertEqual(status, 1, out)
        self.assertIn(r"C:\LIBS\HASHED.TXT  infected: Test.Hash", out)
        self.assertIn(r"C:\LIBS\HASHED.TXT  infected: Test.Pcre", out)
        self.assertIn("Files scanned: 2", out)
        self.assertTrue(os.path.exists(hashed))

    def test_a_document_library_that_cannot_be_loaded_is_an_error_on_the_file(self):
        d = self.stand_ins(("libgsf-1.so.114", "libqpdf.so.29", "libmspack.so.0"))
        self.put("DOCS/A.DOC", bytes.fromhex("d0cf11e0a1b11ae1") + bytes(600))
        self.put("DOCS/B.PDF", b"%PDF-1.4\n1 0 obj << >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n")
        self.put("DOCS/C.CHM", b"ITSF" + bytes(200))
        status, out = self.run_scan("/O-", r"C:\DOCS", LD_LIBRARY_PATH=d)
        self.assertEqual(status, 2, out)
        for line in (r"C:\DOCS\A.DOC  error: cannot load the OLE2 library (libgsf)",
                     r"C:\DOCS\B.PDF  error: cannot load the PDF library (qpdf)",
                     r"C:\DOCS\C.CHM  error: cannot load the library for Microsoft formats (libmspack)",
                     "Note: the record of clean files was not saved"):
            self.assertIn(line, out)


class Insides(ScannerCase):
    def test_a_file_whose_inside_is_not_seen_is_said_counted_and_scanned_again(self):
        shutil.rmtree(self.samples)
        self.put("SAMPLES/PACKED.EXE", format_fixtures.pe_with_sections(b"UPX0", b"UPX1"))
        self.put("SAMPLES/P.ZIP", zip_bytes([("in/packed.exe", format_fixtures.pe_with_sections(b"UPX0", b"UPX1"))]))
        self.put("SAMPLES/PLAIN.EXE", format_fixtures.pe_with_sections())
        time.sleep(2.2)  # old enough for the record of clean files to keep
        for run in range(2):
            status, _ = self.run_scan("/W=REPORT.TXT", "C:\\SAMPLES")
            lines = self.report()
            self.assertEqual(status, 2, lines)  # nothing found, but not all seen
            self.assertIn("C:\\SAMPLES\\PACKED.EXE  inside not scanned: UPX", lines)
            self.assertIn("C:\\SAMPLES\\P.ZIP  in/packed.exe  inside not scanned: UPX", lines)
            self.assertIn("C:\\SAMPLES\\PLAIN.EXE  OK", lines)
            self.assertIn("Inside not scanned: 2", lines)
            self.assertIn("Errors: 0", lines)
            # The second run reads them again: only the plain one is known clean.
            known = [x for x in lines if x.startswith("Known clean")]
            self.assertEqual(known, [] if run == 0 else ["Known clean from earlier scans (not read again): 1"])


class Command(ScannerCase):
    def test_as_a_linux_command(self):
        binary = os.path.join(self.fenru, "QEBDOS32.EXE")
        plain = {"PATH": "/usr/bin:/bin"}  # no drive map
        for args, status, says in (
                (["--help"], 0, "Usage: QEBDOS32.EXE [switches and options] PATH..."),
                (["--version"], 0, "QEBDOS32.EXE  FENRU signature scanner 1.0"),
                (["/O-", self.samples], 1, self.samples + "/SUB/E2.COM  infected: " + SIG),
                (["/O-", "SAMPLES/CLEAN.TXT"], 0, "Files scanned: 1"),
                (["/O-", "/nonexistent/x"], 2, "error: File not found")):
            with self.subTest(args):
                p = subprocess.run([binary] + args, cwd=self.c, env=plain, stdin=subprocess.DEVNULL,
                                   capture_output=True, timeout=60)
                self.assertEqual(p.returncode, status, p.stdout)
                self.assertIn(says, p.stdout.decode("latin-1"))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
