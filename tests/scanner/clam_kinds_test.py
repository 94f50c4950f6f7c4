"""Each signature kind the scanner reads, side by side with clamscan: a table per kind of
signature lines and small fixtures, the findings expected of both (clamscan's checked where it
is installed), and a container built by sigtool that scans a folder of fixtures to the same exit
status and names.

    clam_kinds_test.py SCANNER_BINARY
"""

import gzip
import hashlib
import io
import os
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

BINARY = sys.argv[1]
HAVE_CLAMSCAN = bool(shutil.which("clamscan") and shutil.which("sigtool"))
HAVE_SIGNER = bool(shutil.which("openssl") and shutil.which("osslsigncode"))


def hx(s):
    return (s if isinstance(s, bytes) else s.encode()).hex()


def wide(s):
    return s.encode("utf-16-le")


# --- fixtures -----------------------------------------------------------------------------

def pe(sections, entry=0x1000, falign=0x200, salign=0x1000, plus=False, size=None, directories=(), seed=0):
    """A PE file: sections are (name, virtual size, rva, raw size, raw offset); directories are
    (index, rva, size); the bytes past the headers are a pattern of the seed, not zeros."""
    coff = struct.pack("<HHIIIHH", 0x8664 if plus else 0x14C, len(sections), 0, 0, 0, 0xF0 if plus else 0xE0, 0x0102)
    if plus:
        opt = struct.pack("<HBBIIIIIQIIHHHHHHIIIIHHQQQQII", 0x20B, 0, 0, 0x200, 0x200, 0, entry, 0x1000,
                          0x400000, salign, falign, 4, 0, 0, 0, 4, 0, 0, 0x10000, 0x200, 0, 2, 0,
                          0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    else:
        opt = struct.pack("<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII", 0x10B, 0, 0, 0x200, 0x200, 0, entry, 0x1000,
                          0x2000, 0x400000, salign, falign, 4, 0, 0, 0, 4, 0, 0, 0x10000, 0x200, 0, 2, 0,
                          0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    dirs = bytearray(128)
    for i, rva, sz in directories:
        struct.pack_into("<II", dirs, 8 * i, rva, sz)
    table = b"".join(struct.pack("<8sIIIIIIHHI", n, vs, rva, rs, rp, 0, 0, 0, 0, 0x60000020)
                     for n, vs, rva, rs, rp in sections)
    head = b"MZ" + bytes(0x3A) + struct.pack("<I", 0x40) + b"PE\0\0" + coff + opt + bytes(dirs) + table
    end = size or max([0x400] + [rp + rs for _, _, _, rs, rp in sections])
    b = bytearray((i * 7 + (i >> 8) + seed * 13) & 0xFF for i in range(end))
    b[:len(head)] = head
    b[len(head):0x200] = bytes(0x200 - len(head))
    return b


def with_imports(dlls, directory_size=None):
    """A PE32 whose imports (dll, [function or ordinal]) lie in .idata at 0x2000; the import
    directory gives directory_size, else the descriptors' size with their terminator."""
    rva, body = 0x2000, bytearray(0x1000)
    pos = 20 * (len(dlls) + 1)
    for d, (dll, funcs) in enumerate(dlls):
        table = pos
        pos += 4 * (len(funcs) + 1)
        name = pos
        body[pos:pos + len(dll)] = dll.encode()
        pos += len(dll) + 1
        for k, f in enumerate(funcs):
            if isinstance(f, int):
                struct.pack_into("<I", body, table + 4 * k, 0x80000000 | f)
                continue
            struct.pack_into("<I", body, table + 4 * k, rva + pos)
            body[pos + 2:pos + 2 + len(f)] = f.encode()
            pos += len(f) + 3
        struct.pack_into("<IIIII", body, 20 * d, rva + table, 0, 0, rva + name, rva + table)
    b = pe([(b".text", 0x200, 0x1000, 0x200, 0x200), (b".idata", 0x1000, rva, 0x1000, 0x400)],
           directories=[(1, rva, 20 * (len(dlls) + 1) if directory_size is None else directory_size)])
    b[0x400:0x1400] = body
    return bytes(b)


def with_version_info(pairs):
    """A PE32 whose resources at 0x2000 hold version information with these pairs."""
    def u16(s):
        return s.encode("utf-16-le") + b"\0\0"

    def pad(b):
        return b + bytes(-len(b) % 4)

    def node(key, value=b"", wtype=1, children=b"", vlen=None):
        body = pad(struct.pack("<HHH", 0, 0, wtype) + u16(key)) + value
        body = (pad(body) if children else body) + children
        return struct.pack("<HH", len(body), len(value) // 2 if vlen is None else vlen) + body[4:]
    strings = b"".join(pad(node(k, u16(v))) for k, v in pairs)
    info = node("VS_VERSION_INFO", struct.pack("<13I", 0xFEEF04BD, *[0] * 12), 0,
                pad(node("StringFileInfo", b"", 1, pad(node("040904b0", b"", 1, strings)))), vlen=52)
    rva = 0x2000
    d = lambda n: struct.pack("<IIHHHH", 0, 0, 0, 0, 0, n)
    rsrc = (d(1) + struct.pack("<II", 16, 0x80000018) + d(1) + struct.pack("<II", 1, 0x80000030)
            + d(1) + struct.pack("<II", 0x409, 0x48) + struct.pack("<IIII", rva + 0x58, len(info), 0, 0) + info)
    b = pe([(b".text", 0x200, 0x1000, 0x200, 0x200), (b".rsrc", 0x1000, rva, 0x1000, 0x400)],
           directories=[(2, rva, len(rsrc))])
    b[0x400:0x400 + len(rsrc)] = rsrc
    return bytes(b)


def zipped(name, data):
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(name, data)
    return b.getvalue()


def mail(name, data):
    import base64
    return (b"From: a@example.org\r\nTo: b@example.org\r\nSubject: x\r\nMIME-Version: 1.0\r\n"
            b"Content-Type: multipart/mixed; boundary=BB\r\n\r\n--BB\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
            b"--BB\r\nContent-Type: application/octet-stream; name=\"" + name.encode() + b"\"\r\n"
            b"Content-Transfer-Encoding: base64\r\n\r\n" + base64.encodebytes(data) + b"\r\n--BB--\r\n")


def sigtool_lines(option, data, name):
    """What sigtool --mdb or --imp prints for the data, as database lines named name.N."""
    with tempfile.NamedTemporaryFile(suffix=".exe") as f:
        f.write(data)
        f.flush()
        p = subprocess.run(["sigtool", option, f.name], capture_output=True, text=True, timeout=60)
    out = p.stdout + p.stderr
    if option == "--mdb":
        return ["%s:%s:%s.%s" % (size, h, name, i) for i, size, h in re.findall(r"Section\{(\d+)\}: (\d+):([0-9a-f]{32})", out)]
    return ["%s:%s:%s" % (h, size, name) for h, size in re.findall(r"Imphash: ([0-9a-f]{32}):(\d+)", out) if size != "0"]


# --- running both ---------------------------------------------------------------------------

class Scans:
    """The databases and fixtures of one case in a folder; clamscan's and our findings."""

    def __init__(self, test, databases, fixtures):
        self.root = tempfile.mkdtemp(prefix="fenru-kinds-")
        test.addCleanup(shutil.rmtree, self.root, True)
        self.db, self.files, self.scanner = (os.path.join(self.root, n) for n in ("db", "files", "scanner"))
        for d in (self.db, self.files, self.scanner):
            os.mkdir(d)
        for name, text in databases.items():
            with open(os.path.join(self.db, name), "wb") as f:
                f.write(text if isinstance(text, bytes) else text.encode())
        for name, data in fixtures.items():
            with open(os.path.join(self.files, name), "wb") as f:
                f.write(data)
        shutil.copy(BINARY, os.path.join(self.scanner, "fenru-scan"))

    def clamscan(self, *options):
        p = subprocess.run(["clamscan", "--no-summary", "-z", "-r", "-d", self.db, *options, self.files],
                           capture_output=True, text=True, timeout=300)
        found = set()
        for line in p.stdout.splitlines():
            if line.endswith(" FOUND"):
                path, name = line[:-len(" FOUND")].rsplit(": ", 1)
                found.add((os.path.relpath(path, self.files), name.replace(".UNOFFICIAL", "")))
        return p.returncode, found

    def ours(self, *options, env=()):
        report = os.path.join(self.root, "report.txt")
        environment = {"PATH": "/usr/bin:/bin", "HOME": self.root, "FENRU_SCAN_DATABASES": self.db,
                       "FENRU_SCAN_CLEAN_CACHE": "0", **dict(env)}
        open(os.path.join(self.scanner, "EMPTY.AVC"), "w").close()
        p = subprocess.run([os.path.join(self.scanner, "fenru-scan"), "/V", "/W=" + report, *options, self.files],
                           cwd=self.scanner, env=environment, capture_output=True, timeout=300)
        with open(report, encoding="latin-1") as f:
            self.report = f.read().replace("\r", "").splitlines()
        found = set()
        for line in self.report:
            if "  infected: " in line:
                where, name = line.split("  infected: ")
                found.add((os.path.relpath(where.split("  ")[0], self.files), name))
        return p.returncode, found


class Kinds(unittest.TestCase):
    """Per kind: (database files, fixtures, the findings expected). Verdicts were taken from
    clamscan 1.4.6 on the same fixtures."""

    def both(self, databases, fixtures, expected, options=(), our_options=None, env=()):
        s = Scans(self, databases, fixtures)
        if HAVE_CLAMSCAN:
            status, theirs = s.clamscan(*options)
            self.assertEqual(theirs, expected, "clamscan")
        status, ours = s.ours(*(options if our_options is None else our_options), env=env)
        self.assertEqual(ours, expected, "\n".join(s.report))
        self.assertIn("Errors: 0", s.report)
        return s

    def test_lines_for_other_engine_levels_are_left_out(self):
        text = b"hello FENTEST world\n"
        s = self.both({"eol.ndb": "Fen.Eol:0:*:This engine version has reached End of Life! Please upgrade:0:38\n"
                                  "Fen.Later:0:EP+0:zz:250\nFen.Good:0:*:%s\n" % hx("FENTEST"),
                       "eol.hdb": "zz:12:Fen.EolHash:0:38\n",
                       "eol.ldb": "Fen.EolLdb;Engine:0-38,Target:0,Foo:3;0;zz\n"},
                      {"t.txt": text}, {("t.txt", "Fen.Good")})
        self.assertIn("Errors: 0", s.report)
        self.assertIn("4 signatures left out: other engine levels 4", s.report)

    def test_pe_section_hashes_with_odd_sections(self):
        """sigtool --mdb's lines for each fixture find it; the raw offset is rounded down to the
        file alignment, the size up to it and cut at the end of the file."""
        fixtures = {
            "aligned.exe": pe([(b".a", 0x200, 0x1000, 0x200, 0x200), (b".b", 0x200, 0x2000, 0x200, 0x400)], seed=1),
            "unaligned.exe": pe([(b".a", 0x200, 0x1000, 0x200, 0x210), (b".b", 0x200, 0x2000, 0x1F0, 0x410)],
                                entry=0x1004, seed=2),
            "odd-alignment.exe": pe([(b".a", 0x200, 0x1000, 0x200, 0x310), (b".b", 0x200, 0x2000, 0x1F0, 0x610)],
                                    entry=0x2010, falign=0x300, size=0xA00, seed=3),
            "cut-short.exe": pe([(b".a", 0x200, 0x1000, 0x200, 0x200), (b".b", 0x200, 0x2000, 0x800, 0x400)],
                                size=0x700, seed=4),
            "raw-size-zero.exe": pe([(b".a", 0x200, 0x1000, 0, 0x200), (b".b", 0x200, 0x2000, 0x200, 0x400)],
                                    entry=0x2010, seed=5),
            "plus.exe": pe([(b".a", 0x200, 0x1000, 0x200, 0x200)], plus=True, seed=6),
        }
        if not HAVE_CLAMSCAN:
            self.skipTest("the lines come from sigtool --mdb")
        lines, expected = [], set()
        for name, data in fixtures.items():
            for line in sigtool_lines("--mdb", bytes(data), "Fen.Mdb." + name):
                lines.append(line)
                expected.add((name, line.split(":")[2]))
        self.assertEqual(len(lines), 10)
        # Broken headers: an entry point in a section without raw bytes has none of its sections hashed.
        broken = pe([(b".a", 0x200, 0x1000, 0x200, 0x200), (b".b", 0x200, 0x2000, 0, 0x400)], entry=0x2010, seed=7)
        fixtures["broken.exe"] = broken
        lines.append("512:%s:Fen.Mdb.broken" % hashlib.md5(broken[0x200:0x400]).hexdigest())
        self.both({"x.mdb": "\n".join(lines) + "\n"}, {n: bytes(d) for n, d in fixtures.items()}, expected)

    def test_nested_alternatives_and_wide_whole_words(self):
        fixtures = {"nest.bin": b"xxaafhhfaaxx", "deeper.bin": b"xxaafghgfaaxx", "gap.bin": b"xxaafxyfaaxx",
                    "wide1.bin": b"xx " + wide("FENW") + b" xx", "wide-alnum.bin": b"xxa" + wide("FENW") + b" xx",
                    "wide-word.bin": b"xx" + wide("aFENW ") + b"xx", "end-a.bin": b"xxxx " + wide("FENW") + b"a"}
        self.both({"n.ndb": "Fen.Nest:0:*:6161(6a6a|66(6767|6868)66|6969)6161\n"
                            "Fen.Deeper:0:*:6161(6a6a|66(67(6767|68)67)66)6161\n"
                            "Fen.Gap:0:*:6161(6a6a|66{2}66)6161\n",
                   "w.ldb": "Fen.Wf;Engine:81-255,Target:0;0;%s::wf\n" % hx("FENW")},
                  fixtures, {("nest.bin", "Fen.Nest"), ("nest.bin", "Fen.Gap"), ("deeper.bin", "Fen.Deeper"), ("gap.bin", "Fen.Gap"),
                             ("wide1.bin", "Fen.Wf"), ("wide-alnum.bin", "Fen.Wf")})

    def test_import_hashes(self):
        fixtures = {"kernel.exe": with_imports([("KERNEL32.dll", ["ExitProcess", "GetProcAddress"]), ("user32.DLL", ["MessageBoxA"])]),
                    "ordinals.exe": with_imports([("oleaut32.dll", [2, "x"]), ("foo.ocx", ["Bar"]), ("wsock32.dll", [500, 501])])}
        fixtures["in.zip"] = zipped("inner.exe", fixtures["ordinals.exe"])
        # A descriptor is read only where more than its 20 bytes of the directory remain.
        two = [("KERNEL32.dll", ["ExitProcess"]), ("user32.DLL", ["MessageBoxA"])]
        for size in (20, 40, 41):
            fixtures["dir%d.exe" % size] = with_imports(two, directory_size=size)
        texts = {"kernel.exe": "kernel32.exitprocess,kernel32.getprocaddress,user32.messageboxa",
                 "ordinals.exe": "oleaut32.sysallocstring,oleaut32.x,foo.bar,wsock32.wep,wsock32.ord501"}
        lines = ["%s:%d:Fen.Imp.%s" % (hashlib.md5(t.encode()).hexdigest(), len(t), n) for n, t in texts.items()]
        lines.append("%s:%d:Fen.ImpSha.kernel" % (hashlib.sha256(texts["kernel.exe"].encode()).hexdigest(), len(texts["kernel.exe"])))
        for n, t in (("One", "kernel32.exitprocess"), ("Two", "kernel32.exitprocess,user32.messageboxa")):
            lines.append("%s:%d:Fen.Imp.%s" % (hashlib.md5(t.encode()).hexdigest(), len(t), n))
        if HAVE_CLAMSCAN:
            self.assertEqual(sigtool_lines("--imp", fixtures["kernel.exe"], "Fen.Imp.kernel.exe"), [lines[0]])
        self.both({"x.imp": "\n".join(lines) + "\n"}, fixtures,
                  {("kernel.exe", "Fen.Imp.kernel.exe"), ("kernel.exe", "Fen.ImpSha.kernel"),
                   ("ordinals.exe", "Fen.Imp.ordinals.exe"), ("in.zip", "Fen.Imp.ordinals.exe"),
                   ("dir40.exe", "Fen.Imp.One"), ("dir41.exe", "Fen.Imp.Two")})

    def test_version_information(self):
        company = hx(wide("CompanyName")) + "00000000" + hx(wide("Fen Corporation")) + "0000"
        fixtures = {"vi.exe": with_version_info([("CompanyName", "Fen Corporation"), ("FileDescription", "Fen Tool"), ("X", "")])}
        fixtures["vi.zip"] = zipped("inner.exe", fixtures["vi.exe"])
        self.both({"v.ndb": "Fen.VI.Pair:1:VI:%s\nFen.VI.Key:1:VI:%s\nFen.VI.Value:1:VI:%s\nFen.VI.Empty:1:VI:%s\n"
                            % (company, hx(wide("FileDesc")), hx(wide("Fen Corporation")), hx(wide("X"))),
                   "v.ldb": "Fen.VI.Logic;Engine:51-255,Target:1;0&1;VI:%s;4d5a\n" % hx(wide("CompanyName"))},
                  fixtures, {(f, n) for f in ("vi.exe", "vi.zip") for n in ("Fen.VI.Pair", "Fen.VI.Key", "Fen.VI.Logic")})

    def test_containers_a_stream_lies_in(self):
        mark = lambda n: b"hello FENMARK payload " + n + b"\n"
        fixtures = {"top.txt": mark(b"top"), "zip.zip": zipped("a.txt", mark(b"zip")),
                    "zipzip.zip": zipped("b.zip", zipped("a.txt", mark(b"zipzip"))),
                    "gzzip.gz": gzip.compress(zipped("a.txt", mark(b"gzzip"))), "mail.eml": mail("a.bin", mark(b"mail"))}
        lines = ["Fen.%s;Engine:81-255,Target:0,%s;0;%s" % (n, key, hx("FENMARK")) for n, key in [
            ("Top", "Container:CL_TYPE_ANY"), ("InZip", "Container:CL_TYPE_ZIP"), ("InMail", "Container:CL_TYPE_MAIL"),
            ("ZipZip", "Intermediates:CL_TYPE_ZIP>CL_TYPE_ZIP"), ("GzZip", "Intermediates:CL_TYPE_GZ>CL_TYPE_ZIP"),
            ("ZipAny", "Intermediates:CL_TYPE_ZIP>CL_TYPE_ANY")]]
        self.both({"c.ldb": "\n".join(lines) + "\n"}, fixtures,
                  {("top.txt", "Fen.Top"), ("zip.zip", "Fen.InZip"), ("zipzip.zip", "Fen.InZip"), ("zipzip.zip", "Fen.ZipZip"),
                   ("zipzip.zip", "Fen.ZipAny"), ("gzzip.gz", "Fen.InZip"), ("gzzip.gz", "Fen.GzZip"), ("gzzip.gz", "Fen.ZipAny"),
                   ("mail.eml", "Fen.InMail")})

    def test_normalized_text_and_html(self):
        line = b"Hello XYZMARK there\n"
        fixtures = {"page.html": b"<html><body>Hello   XYZMARK <!-- FENCOMMENT --> there &amp; <a href=\"HTTP://X.Example/\">Link</a></body></html>\n",
                    "text.txt": line, "late.txt": line + (b"y" * 19 + b"\n") * 60 + b"<script x " + line,
                    "bin.bin": b"\x7fELF" + line, "tiny.txt": b"XYZM\n"}
        probes = {"Raw": "XYZMARK", "Low": "xyzmark", "Folded": "hello xyzmark there", "Page": "<body>hello xyzmark there & <a",
                  "TextOnly": "xyzmark there link", "Address": "HTTP://X.Example/", "Comment": "fencomment"}
        lines = ["Fen.%s.T%d:%d:*:%s" % (n, t, t, hx(p)) for n, p in probes.items() for t in (0, 3, 7)]
        expected = {("text.txt", n) for n in ("Fen.Raw.T0", "Fen.Low.T0", "Fen.Low.T7", "Fen.Folded.T0", "Fen.Folded.T7")}
        expected |= {("late.txt", n) for n in ("Fen.Raw.T0", "Fen.Low.T0", "Fen.Low.T3", "Fen.Folded.T0", "Fen.Folded.T3")}
        # In the text alone a link's address comes before its text.
        expected |= {("page.html", n) for n in ("Fen.Low.T0", "Fen.Low.T3", "Fen.Page.T0", "Fen.Page.T3", "Fen.Folded.T0",
                                                "Fen.Folded.T3", "Fen.Address.T0", "Fen.Address.T3")}
        expected |= {("bin.bin", "Fen.Raw.T0")}
        # Counted apart: the raw and the normalized forms are two streams.
        logic = "Fen.Both;Target:0;0&1;%s;%s\n" % (hx("XYZMARK"), hx("xyzmark"))
        # Holds with nothing matched: every file of 6 bytes or more.
        logic += "Fen.NoneOf;Target:0;(0&1)=0;%s;%s\n" % (hx("FENABSENT"), hx("FENMISSING"))
        expected |= {(f, "Fen.NoneOf") for f in fixtures if f != "tiny.txt"}
        self.both({"n.ndb": "\n".join(lines) + "\n", "n.ldb": logic}, fixtures, expected)

    def test_yara_rules(self):
        fixtures = {"m.txt": b"Hello XYZMARK there and more text here\n",
                    "b.bin": b"\x7fELF\x02\x01 binary XYZMARK \x00\x00 zz Hello\n"}
        fixtures["in.zip"] = zipped("in.bin", fixtures["b.bin"])
        rules = ('rule Fen_Plain { strings: $a = "XYZMARK" condition: $a }\n'
                 'rule Fen_Lower { strings: $a = "xyzmark" condition: $a }\n'
                 'rule Fen_Hex { strings: $a = { 58 59 5A ?? 41 } condition: $a }\n'
                 'rule Fen_At { strings: $a = "Hello" condition: $a at 0 }\n'
                 'rule Fen_Short { strings: $a = "e" condition: #a > 3 }\n'
                 'rule Fen_NoString { condition: filesize < 100 }\n')
        expected = {("m.txt", n) for n in ("YARA.Fen_Plain", "YARA.Fen_Lower", "YARA.Fen_Hex", "YARA.Fen_At")}
        expected |= {(f, n) for f in ("b.bin", "in.zip") for n in ("YARA.Fen_Plain", "YARA.Fen_Hex")}
        s = self.both({"a.yar": rules, "b.yara": 'rule Fen_A { strings: $a = "Hello" condition: $a }\n'
                                                 'rule Fen_Bad { strings: $a = "x" condition: $a and }\n'}, fixtures,
                      expected | {(f, "YARA.Fen_A") for f in fixtures})
        self.assertIn("3 signatures of unsupported kinds skipped: YARA rules outside the supported subset 2; "
                      "YARA rules that do not compile (b.yara line 2: syntax error) 1", s.report)

    def test_pua_only_when_asked_for(self):
        text = b"hello FENPUA world of things\n"
        databases = {"x.ndu": "Fen.PuaBody:0:*:%s\n" % hx("FENPUA"), "x.ldu": "Fen.PuaLogic;Target:0;0;%s\n" % hx("FENPUA"),
                     "x.hdu": "%s:%d:Fen.PuaHash\n" % (hashlib.md5(text).hexdigest(), len(text)),
                     "x.ndb": "Fen.Plain:0:*:%s\n" % hx("world")}
        asked = {("t.txt", n) for n in ("Fen.PuaBody", "Fen.PuaLogic", "Fen.PuaHash", "Fen.Plain")}
        s = self.both(databases, {"t.txt": text}, {("t.txt", "Fen.Plain")})
        self.assertIn("3 signatures left out: PUA (not asked for) 3", s.report)
        self.both(databases, {"t.txt": text}, asked, options=("--detect-pua=yes",))
        self.both(databases, {"t.txt": text}, asked, options=("--detect-pua",), our_options=(),
                  env={"FENRU_SCAN_DETECT_PUA": "yes"})

    @unittest.skipUnless(HAVE_SIGNER, "openssl and osslsigncode are not installed")
    def test_certificate_rules(self):
        signed = Signed(self)
        files = {"signed.exe": signed.exe, "leaf-only.exe": signed.leaf_only, "changed.exe": signed.changed,
                 "unsigned.exe": signed.unsigned, "signed.zip": zipped("s.exe", signed.exe)}
        mark = "Fen.Mark:1:*:%s\n" % hx("FENMARK1")
        everything = {(f, "Fen.Mark") for f in files}
        for rule, expected in [
                (signed.rule("Fen.TrustLeaf", 1, signed.leaf, "1;0;0"), {("changed.exe", "Fen.Mark"), ("unsigned.exe", "Fen.Mark")}),
                (signed.rule("Fen.TrustCA", 1, signed.ca, "1;0;1"), {("changed.exe", "Fen.Mark"), ("unsigned.exe", "Fen.Mark")}),
                (signed.rule("Fen.TrustCA", 1, signed.ca, "0;0;1"), everything),
                (signed.rule("Fen.Block", 0, signed.leaf, "0;0;0"),
                 everything | {(f, "Fen.Block") for f in files if f != "unsigned.exe"}),
                (signed.rule("Fen.TrustOld", 1, signed.leaf, "1;0;0") + ";0;38", everything)]:
            with self.subTest(rule=rule.split(";")[0]):
                self.both({"m.ndb": mark, "t.crb": rule + "\n"}, files, expected)


class Signed:
    """A PE file signed with a leaf certificate issued by a CA of our own (osslsigncode), and
    what the certificate rules know the two by."""

    def __init__(self, test):
        d = tempfile.mkdtemp(prefix="fenru-signed-")
        test.addCleanup(shutil.rmtree, d, True)
        run = lambda *a: subprocess.run(a, cwd=d, check=True, capture_output=True, timeout=60)
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.crt", "-days",
            "3650", "-subj", "/CN=Fen Test CA/O=Fen", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "leaf.key", "-out", "leaf.csr", "-subj",
            "/CN=Fen Code Signer/O=Fen")
        with open(os.path.join(d, "leaf.ext"), "w") as f:
            f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n")
        # A serial whose first byte has its top bit set: known with its DER integer's leading 0.
        run("openssl", "x509", "-req", "-in", "leaf.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-set_serial",
            "0x80112233445566778899", "-out", "leaf.crt", "-days", "3650", "-extfile", "leaf.ext")
        with open(os.path.join(d, "chain.pem"), "wb") as f:
            f.write(open(os.path.join(d, "leaf.crt"), "rb").read() + open(os.path.join(d, "ca.crt"), "rb").read())
        body = pe([(b".text", 0x200, 0x1000, 0x200, 0x200)])
        body[0x200:0x208] = b"FENMARK1"
        self.unsigned = bytes(body)
        with open(os.path.join(d, "u.exe"), "wb") as f:
            f.write(self.unsigned)
        run("osslsigncode", "sign", "-certs", "chain.pem", "-key", "leaf.key", "-h", "sha256", "-in", "u.exe", "-out", "s.exe")
        run("osslsigncode", "sign", "-certs", "leaf.crt", "-key", "leaf.key", "-h", "sha1", "-in", "u.exe", "-out", "l.exe")
        self.exe = open(os.path.join(d, "s.exe"), "rb").read()
        self.leaf_only = open(os.path.join(d, "l.exe"), "rb").read()
        changed = bytearray(self.exe)
        changed[0x300] ^= 1
        self.changed = bytes(changed)
        self.leaf, self.ca = (self.known(os.path.join(d, n)) for n in ("leaf.crt", "ca.crt"))

    @staticmethod
    def known(cert):
        """The SHA-1 of the subject's contents and of the serial's DER integer, and the modulus."""
        der = subprocess.run(["openssl", "x509", "-in", cert, "-outform", "DER"], capture_output=True, check=True).stdout
        def tlv(b, at):
            n = b[at + 1]
            if n & 0x80:
                k = n & 0x7F
                return at + 2 + k, int.from_bytes(b[at + 2:at + 2 + k], "big")
            return at + 2, n
        c, _ = tlv(der, 0)          # Certificate
        t, _ = tlv(der, c)          # TBSCertificate
        at = t
        fields = []
        while len(fields) < 7:
            start, length = tlv(der, at)
            fields.append((at, start, length))
            at = start + length
        if der[fields[0][0]] == 0xA0:  # version
            fields = fields[1:]
        _, s, n = fields[0]
        serial = der[s:s + n]
        _, s, n = fields[4]
        subject = der[s:s + n]
        text = subprocess.run(["openssl", "x509", "-in", cert, "-noout", "-modulus"], capture_output=True, text=True, check=True).stdout
        return hashlib.sha1(subject).hexdigest(), hashlib.sha1(serial).hexdigest(), text.strip().split("=")[1]

    @staticmethod
    def rule(name, trusted, cert, bits):
        subject, serial, modulus = cert
        return "%s;%d;%s;%s;%s;010001;%s;0;comment" % (name, trusted, subject, serial, modulus, bits)


@unittest.skipUnless(HAVE_CLAMSCAN, "clamscan and sigtool (Debian package clamav) are not installed")
class BuiltContainer(unittest.TestCase):
    """A .cud built by sigtool, as a user or a mirror builds one: end-of-life lines, hashes,
    section and import hashes, bodies of targets 0, 1, 3 and 7, logical signatures with VI and
    Container, certificate rules; YARA rules beside it, since sigtool packs none. A folder of
    fixtures scans to clamscan's exit status and names."""

    def test_folder_scans_as_with_clamscan(self):
        fixtures = {"clean.txt": b"nothing to see in this text\n", "clean.bin": bytes(range(256)) * 4,
                    "text.txt": b"Some TEXT with FENTEXT inside\n", "page.html": b"<html><body>A FENPAGE here</body></html>\n",
                    "kernel.exe": with_imports([("KERNEL32.dll", ["ExitProcess"])]),
                    "vi.exe": with_version_info([("CompanyName", "Fen Corporation")]),
                    "hash.bin": b"exactly these bytes and no others\n"}
        fixtures["vi.zip"] = zipped("inner.exe", fixtures["vi.exe"])
        section = pe([(b".a", 0x200, 0x1000, 0x200, 0x210)], entry=0x1004)
        section[0x200:0x208] = b"FENMARK1"
        fixtures["section.exe"] = bytes(section)
        src = tempfile.mkdtemp(prefix="fenru-cud-")
        self.addCleanup(shutil.rmtree, src, True)
        imp = "kernel32.exitprocess"
        databases = {
            "fen.ndb": "Fen.Eol:0:*:This engine version has reached End of Life! Please upgrade:0:38\n"
                       "Fen.Text:7:*:%s\nFen.Page:3:*:%s\nFen.Any:0:*:%s\nFen.Pe:1:EP+0:%s\n"
                       % (hx("fentext"), hx("fenpage"), hx("FENTEXT"), section[0x204:0x208].hex()),
            "fen.hdb": "%s:%d:Fen.Hash\n" % (hashlib.md5(fixtures["hash.bin"]).hexdigest(), len(fixtures["hash.bin"])),
            "fen.mdb": "\n".join(sigtool_lines("--mdb", fixtures["section.exe"], "Fen.Mdb")) + "\n",
            "fen.imp": "%s:%d:Fen.Imp\n" % (hashlib.md5(imp.encode()).hexdigest(), len(imp)),
            "fen.ldb": "Fen.VI.Zipped;Engine:81-255,Target:1,Container:CL_TYPE_ZIP;0;VI:%s\n"
                       "Fen.Eol.Ldb;Engine:0-38,Target:0;0;zz\n" % hx(wide("CompanyName")),
            "fen.crb": "Fen.Crb.Unused;0;%s;%s;C4E7C5;010001;0;0;0;0;never met\n" % ("a" * 40, "b" * 40),
        }
        for name, text in databases.items():
            with open(os.path.join(src, name), "w") as f:
                f.write(text)
        with open(os.path.join(src, "COPYING"), "w") as f:
            f.write("test databases\n")
        p = subprocess.run(["sigtool", "--build=fen.cud", "--unsigned", "--cvd-version=7", "--datadir=."], cwd=src,
                           input=b"fenbuilder\n", capture_output=True, timeout=120)
        self.assertTrue(os.path.exists(os.path.join(src, "fen.cud")), p.stdout + p.stderr)
        container = open(os.path.join(src, "fen.cud"), "rb").read()
        members = subprocess.run(["tar", "tzf", "-"], input=container[512:], capture_output=True).stdout.decode().split()
        self.assertEqual(sorted(members), ["COPYING", "fen.crb", "fen.hdb", "fen.imp", "fen.info", "fen.ldb", "fen.mdb", "fen.ndb"])
        yara = 'rule Fen_Yara { strings: $a = "a fenpage" condition: $a }\n'  # an HTML page's form
        expected = {("text.txt", "Fen.Text"), ("text.txt", "Fen.Any"), ("page.html", "Fen.Page"), ("page.html", "YARA.Fen_Yara"),
                    ("kernel.exe", "Fen.Imp"), ("vi.zip", "Fen.VI.Zipped"), ("hash.bin", "Fen.Hash"),
                    ("section.exe", "Fen.Pe"), ("section.exe", "Fen.Mdb.0")}
        for folder, status in ((fixtures, 1), ({n: d for n, d in fixtures.items() if n.startswith("clean")}, 0)):
            with self.subTest(status=status):
                s = Scans(self, {"fen.cud": container, "fen.yar": yara}, folder)
                their_status, theirs = s.clamscan()
                our_status, ours = s.ours()
                self.assertEqual(their_status, status)
                self.assertEqual(theirs, {f for f in expected if f[0] in folder})
                self.assertEqual((our_status, ours), (their_status, theirs), "\n".join(s.report))
                self.assertIn("Errors: 0", s.report)


@unittest.skipUnless(HAVE_CLAMSCAN, "clamscan is not installed")
class LyingContainer(unittest.TestCase):
    """A 1 MB .cvd whose tar header claims a 4 GiB member, a gigabyte of zeros behind it:
    refused by name at once, under a 700 MB address-space limit; the databases beside it load
    and the report is written."""

    def test_refused_by_name_and_the_rest_loads(self):
        head = "ClamAV-VDB:25 Dec 2026 08-41 +0000:7:1:90"
        ndb = b"Fen.Good:0:*:%s\n" % hx("FENTEST").encode()
        info = (head + ":X:X:fenbuilder:0\nfentest.ndb:%d:%s\n" % (len(ndb), hashlib.sha256(ndb).hexdigest())).encode()
        def header(name, size):
            t = tarfile.TarInfo(name)
            t.size = size
            return t.tobuf(format=tarfile.GNU_FORMAT)
        # Gzip members one after another are one stream: a thousand of a megabyte of zeros each.
        payload = gzip.compress(header("fentest.info", len(info)) + info + bytes(-len(info) % 512) + header("fentest.ndb", 4 << 30))
        payload += gzip.compress(bytes(1 << 20)) * 1000
        lying = ("%s:%s:X:fenbuilder:0" % (head, hashlib.md5(payload).hexdigest())).encode().ljust(512, b" ") + payload
        s = Scans(self, {"lie.cvd": lying, "good.ndb": ndb.decode().replace("Fen.Good", "Fen.Beside")},
                  {"t.txt": b"hello FENTEST world\n"})
        import resource
        limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (700 << 20, 700 << 20))
        report = os.path.join(s.root, "report.txt")
        env = {"PATH": "/usr/bin:/bin", "HOME": s.root, "FENRU_SCAN_DATABASES": s.db, "FENRU_SCAN_CLEAN_CACHE": "0"}
        open(os.path.join(s.scanner, "EMPTY.AVC"), "w").close()
        p = subprocess.run([os.path.join(s.scanner, "fenru-scan"), "/W=" + report, s.files], cwd=s.scanner, env=env,
                           capture_output=True, timeout=120, preexec_fn=limit)
        lines = open(report, encoding="latin-1").read().replace("\r", "").splitlines()
        self.assertEqual(p.returncode, 1, lines)
        self.assertIn("Database %s: container refused: damaged: member fentest.ndb claims 4294967296 bytes where "
                      "its .info says %d" % (os.path.join(s.db, "lie.cvd"), len(ndb)), lines)
        self.assertIn("%s  infected: Fen.Beside" % os.path.join(s.files, "t.txt"), lines)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
