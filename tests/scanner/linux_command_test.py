"""The scanner as a Linux command in a clamscan user's hands: host paths, clamscan's options, its
exit status and its link rules, with clamscan run beside it where the outcome should be equal.

    linux_command_test.py SCANNER_BINARY
"""

import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

BINARY = sys.argv[1]
HAVE_CLAMSCAN = shutil.which("clamscan") is not None
MARK = b"FENRU-LINUX-MARKER-0123456789"
SIG = "Fen.Linux.Mark"


def unescaped(text):
    """Our names as on disk: \\\\ and \\xHH back to their bytes."""
    return re.sub(rb"\\\\|\\x([0-9a-f]{2})",
                  lambda m: b"\\" if m.group(0) == b"\\\\" else bytes([int(m.group(1), 16)]),
                  text.encode("utf-8", "surrogateescape")).decode("utf-8", "surrogateescape")


class Tree(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="fenru-linux-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.bin = self.mkdir("bin")  # the scanner's folder: no databases in it
        self.scanner = os.path.join(self.bin, "fenru-scan")
        shutil.copy(BINARY, self.scanner)
        self.db = self.mkdir("db")
        self.write("db/t.ndb", ("%s:0:*:%s\n" % (SIG, MARK.hex())).encode())
        # The current folder holds what would clear every finding, were it read.
        self.cwd = self.mkdir("cwd")
        self.write("cwd/evil.ign2", (SIG + "\n").encode())
        self.write("cwd/local.fp", b"%s:%d:Clean\n" % (hashlib.md5(MARK).hexdigest().encode(), len(MARK)))
        self.write("cwd/stray.ndb", b"Stray.Clean:0:*:%s\n" % b"clean text".hex().encode())
        self.write("cwd/inside.bin", MARK)
        self.tree = self.mkdir("tree")
        self.write("tree/real/this.py", b"x = 1\n" + MARK)
        os.symlink("real", self.path("tree/a"))
        os.symlink("/nonexistent/x", self.path("tree/broken"))
        os.symlink("loop", self.path("tree/loop"))
        os.symlink("real/this.py", self.path("tree/flink"))
        self.write("tree/Twin.txt", MARK)
        self.write("tree/twin.txt", b"clean text\n")
        self.write("tree/a,b.py", MARK)
        self.write("tree/t\tab.py", MARK)
        self.write("tree/sub/clean.txt", b"clean text\n")
        self.env = {"PATH": "/usr/bin:/bin", "HOME": self.root}

    def path(self, rel):
        return os.path.join(self.root, rel)

    def mkdir(self, rel):
        os.makedirs(self.path(rel), exist_ok=True)
        return self.path(rel)

    def write(self, rel, data):
        os.makedirs(os.path.dirname(self.path(rel)), exist_ok=True)
        with open(self.path(rel), "wb") as f:
            f.write(data)

    def ours(self, *args, stdin=subprocess.DEVNULL, **env):
        p = subprocess.run([self.scanner] + list(args), cwd=self.cwd, env=dict(self.env, **env), stdin=stdin,
                           capture_output=True, timeout=60)
        return p.returncode, p.stdout.decode("utf-8", "surrogateescape")

    def clamscan(self, *args):
        p = subprocess.run(["clamscan", "--no-summary"] + list(args), cwd=self.cwd, capture_output=True,
                           timeout=120)
        return p.returncode, p.stdout.decode("utf-8", "surrogateescape")

    @staticmethod
    def found_by_us(out):
        # The file alone, as clamscan names a finding inside an archive by its archive.
        return sorted(unescaped(x.split("  ")[0]) for x in out.splitlines() if "  infected: " in x)

    @staticmethod
    def found_by_clamscan(out):
        return sorted(x[:x.rindex(": ")] for x in out.splitlines() if x.endswith(" FOUND"))


class SameAsClamscan(Tree):
    @unittest.skipUnless(HAVE_CLAMSCAN, "clamscan (Debian package clamav) is not installed")
    def test_the_same_files_found_and_the_same_exit_status(self):
        zipped = io.BytesIO()
        with zipfile.ZipFile(zipped, "w", zipfile.ZIP_DEFLATED) as z:
            for i in range(5):
                z.writestr("m%d.txt" % i, b"clean member %d\n" % i * 50)
        self.write("limits/many.zip", zipped.getvalue())
        self.write("limits/big.txt", b"clean\n" * 1000)
        # A member over --max-filesize is not read either, though its archive is small.
        member = io.BytesIO()
        with zipfile.ZipFile(member, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("long.txt", b"clean\n" * 2000 + MARK)
        self.write("members/long.zip", member.getvalue())
        members = os.path.relpath(self.path("members"), self.cwd)
        os.symlink("/nonexistent/y", self.path("limits/dead"))
        # Given as typed, from the current folder that holds what would clear the findings.
        tree = os.path.relpath(self.tree, self.cwd)
        limits = os.path.relpath(self.path("limits"), self.cwd)
        for args in (
                ["-r", tree],
                ["-r", tree + "/", self.path("tree/sub")],                        # two paths
                ["-r", tree + "/real/this.py", tree + "/a"],                      # a named link is followed
                ["-r", "--exclude=\\.py$", tree],
                ["-r", "--exclude-dir=^" + tree + "/re", tree],
                ["-r", "--follow-file-symlinks=2", tree],
                ["-r", self.path("tree/sub")],                                   # clean
                ["-r", "--max-files=2", "--max-filesize=100", limits],            # limits reached: 0
                ["-r", "--max-filesize=5000", members],                           # a member too
                ["-r", members],
                ["-r", "/nonexistent/path"],
                ["-r", tree, "/nonexistent/path"],                               # found wins
                ["-r", "--bogus", tree],
                ["-r"]):                                                          # the current folder
            with self.subTest(args):
                status, out = self.ours("-d", self.db, *args)
                peer_status, peer = self.clamscan("-d", self.db, *args)
                self.assertEqual(status, peer_status, out + "\n--- clamscan:\n" + peer)
                self.assertEqual(self.found_by_us(out), [x.replace(".UNOFFICIAL", "") for x in
                                                         self.found_by_clamscan(peer)], out)

    @unittest.skipUnless(HAVE_CLAMSCAN, "clamscan (Debian package clamav) is not installed")
    def test_links_followed_always_scan_each_real_folder_once(self):
        args = ["-r", "--follow-dir-symlinks=2", "--follow-file-symlinks=2", self.tree]
        status, out = self.ours("-d", self.db, *args)
        peer_status, peer = self.clamscan("-d", self.db, *args)
        self.assertEqual(status, peer_status)
        # clamscan reads real/ twice, once through the link; we read it once, where it lies.
        through_link = os.path.join(self.tree, "a", "this.py")
        self.assertIn(through_link, self.found_by_clamscan(peer))
        self.assertEqual(self.found_by_us(out), sorted(x for x in self.found_by_clamscan(peer) if x != through_link))
        lines = out.splitlines()
        self.assertIn(self.tree + "/a  skipped: symbolic link to a folder inside the scanned path (%s/real)"
                      % os.path.realpath(self.tree), lines)
        self.assertIn(self.tree + "/broken  skipped: broken symbolic link", lines)
        self.assertIn(self.tree + "/loop  skipped: symbolic link loop", lines)


class AsALinuxCommand(Tree):
    def test_the_current_folder_decides_nothing_and_is_not_written(self):
        before = sorted(os.listdir(self.cwd))
        status, out = self.ours(self.tree, FENRU_SCAN_DATABASES=self.db)
        self.assertEqual(status, 1, out)
        self.assertIn("Signatures: 1 from 1 database files", out)
        self.assertIn(self.tree + "/Twin.txt  infected: " + SIG, out)
        self.assertEqual(sorted(os.listdir(self.cwd)), before)
        # No databases where they may lie: every place looked in and every format read is named.
        status, out = self.ours(self.tree)
        self.assertEqual(status, 2)
        said = [x for x in out.splitlines() if x.startswith("error: no signature databases found in ")]
        self.assertEqual(len(said), 1, out)
        self.assertIn(self.bin + " (the scanner's folder)", said[0])
        self.assertIn("*.AVC", said[0])
        self.assertIn(".cvd", said[0])
        self.assertEqual(sorted(os.listdir(self.cwd)), before)

    def test_paths_are_shown_as_they_are(self):
        self.write("tree/odd/back\\slash", MARK)
        self.write("tree/odd/" + os.fsdecode(b"bad\xffbyte"), MARK)
        self.write("tree/odd/new\nline", MARK)
        status, raw = self.ours("-d", self.db, "-i", "--no-summary", "../tree/odd/")
        self.assertEqual(status, 1)
        self.assertNotIn("\r", raw)
        self.assertEqual(sorted(raw.splitlines()), [
            "../tree/odd/back\\\\slash  infected: " + SIG,
            "../tree/odd/bad\\xffbyte  infected: " + SIG,
            "../tree/odd/new\\x0aline  infected: " + SIG])
        status, out = self.ours("-d", self.db, "--no-summary", self.tree + "/a,b.py", "/nonexistent/Path")
        self.assertEqual(out.splitlines(), [self.tree + "/a,b.py  infected: " + SIG,
                                            "/nonexistent/Path  error: File not found"])

    def test_what_the_options_leave_on_the_screen_and_in_the_log(self):
        log = self.path("scan.log")
        status, out = self.ours("-d", self.db, "-r", "-i", "--log=" + log, self.tree)
        self.assertEqual(status, 1)
        shown = [x for x in out.splitlines() if x.startswith(self.tree)]
        self.assertTrue(all("  infected: " in x for x in shown), out)
        self.assertEqual(len(shown), 4)
        self.assertIn("Infected: 4", out)
        self.ours("-d", self.db, "--no-summary", "-l", log, self.tree + "/sub")
        with open(log, encoding="utf-8", errors="surrogateescape") as f:
            logged = f.read()
        self.assertEqual(logged, out + self.tree + "/sub/clean.txt  OK\n", "added to, as shown")
        # Standard input is scanned, and not read for Esc.
        p = subprocess.run([self.scanner, "-d", self.db, "--no-summary", "-"], cwd=self.cwd, env=self.env,
                           input=MARK, capture_output=True, timeout=60)
        self.assertEqual((p.returncode, p.stdout.decode()), (1, "stdin  infected: " + SIG + "\n"))

    def test_mistakes_on_the_command_line(self):
        for args, says in ((["--bogus", self.tree], "Unknown option --bogus"),
                           (["-q", self.tree], "Unknown option -q"),
                           (["--max-files=many", self.tree], "Option --max-files needs a number"),
                           (["--remove", "--move=x", self.tree], "Only one of"),
                           (["--log=/no/such/dir/f.log", self.tree], "Cannot write the log /no/such/dir/f.log"),
                           (["/W=/no/such/dir/rep.txt", self.tree], "/no/such/dir/rep.txt")):
            with self.subTest(args):
                status, out = self.ours("-d", self.db, *args)
                self.assertEqual(status, 2)
                self.assertIn(says, out)
                if "option" in says.lower():
                    self.assertIn("Usage: fenru-scan ", out)
                self.assertNotIn("Files scanned", out, "nothing was scanned")

    def test_caches_of_ours_and_a_moved_file_are_never_findings(self):
        self.write("victim/v.py", MARK)
        status, out = self.ours("-d", self.db, "--move=" + self.path("tree/q"), self.path("victim"))
        self.assertEqual(status, 1, out)
        self.assertIn(self.path("victim") + "/v.py  moved to " + self.path("tree/q") + "/v.py", out)
        self.assertFalse(os.path.exists(self.path("victim/v.py")))
        # The caches the runs left beside the databases, under other names in the tree.
        os.makedirs(self.path("tree/c"))
        shutil.copy(os.path.join(self.db, ".fenru-sigcache"), self.path("tree/c/one"))
        shutil.copy(os.path.join(self.db, ".fenru-cleancache"), self.path("tree/c/two"))
        status, out = self.ours("-d", self.db, self.path("tree"))
        self.assertEqual(status, 1)
        lines = out.splitlines()
        for own in ("tree/c/one", "tree/c/two", "tree/q/v.py"):
            self.assertIn(self.path(own) + "  skipped: own file, not scanned", lines)
        self.assertIn("  own files of the scanner: 3", lines)
        self.assertEqual(self.found_by_us(out), sorted(self.path(x) for x in ("tree/Twin.txt", "tree/a,b.py",
                                                                              "tree/real/this.py", "tree/t\tab.py")))

    def test_entries_named_like_databases_that_are_no_files_get_a_line(self):
        os.mkfifo(os.path.join(self.db, "pipe.hdb"))
        os.mkdir(os.path.join(self.db, "folder.ndb"))
        status, out = self.ours(self.tree + "/sub", FENRU_SCAN_DATABASES=self.db)
        self.assertEqual(status, 0, out)
        self.assertIn("Database %s/pipe.hdb: a FIFO, not a file - skipped" % self.db, out)
        self.assertIn("Database %s/folder.ndb: a folder, not a file - skipped" % self.db, out)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
