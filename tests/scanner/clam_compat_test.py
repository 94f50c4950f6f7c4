"""The scanner against clamscan on the same small databases of every kind the scanner reads,
loose and packed in a .cud built by sigtool: the same files found, by the same names.

    clam_compat_test.py SCANNER_BINARY
"""

import base64
import binascii
import hashlib
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import format_fixtures  # noqa: E402

BINARY = sys.argv[1]
HAVE_PEERS = shutil.which("clamscan") and shutil.which("sigtool")


def hx(data):
    return data.hex() if isinstance(data, bytes) else data.encode().hex()


def pe32():
    """A two-section PE32: .text at 0x200 (entry point at 0x210), .data at 0x400."""
    coff = struct.pack("<HHIIIHH", 0x14C, 2, 0, 0, 0, 0xE0, 0x0102)
    opt = struct.pack("<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII", 0x10B, 0, 0, 0x200, 0x200, 0, 0x1010,
                      0x1000, 0x2000, 0x400000, 0x1000, 0x200, 4, 0, 0, 0, 4, 0, 0, 0x3000,
                      0x200, 0, 2, 0, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16) + bytes(128)
    sect = (struct.pack("<8sIIIIIIHHI", b".text", 0x200, 0x1000, 0x200, 0x200, 0, 0, 0, 0, 0x60000020)
            + struct.pack("<8sIIIIIIHHI", b".data", 0x200, 0x2000, 0x200, 0x400, 0, 0, 0, 0, 0xC0000040))
    head = bytearray(b"MZ" + bytes(0x3A) + struct.pack("<I", 0x40) + b"PE\0\0" + coff + opt + sect)
    head += bytes(0x200 - len(head))
    text = bytearray(0x200)
    text[0x10:0x13] = b"\x55\x8b\xec"
    text[0x40:0x50] = b"FENSECTION-ZERO!"
    data = bytearray(0x200)
    data[0:15] = b"FENSECTION-ONE!"
    return bytes(head + text + data)


def elf64():
    """An ELF64: one program header mapping the file at 0x400000 (entry point at 0x100), and
    the sections null, .text at 0x100, .data at 0x200, .shstrtab at 0x2c0; the table at the end,
    beyond the first 8 KB."""
    b = bytearray(0x2500)
    b[0:64] = (b"\x7fELF\x02\x01\x01" + bytes(9)
               + struct.pack("<HHIQQQIHHHHHH", 2, 0x3E, 1, 0x400100, 64, 0x2400, 0, 64, 56, 1, 64, 4, 3))
    b[64:120] = struct.pack("<IIQQQQQQ", 1, 5, 0, 0x400000, 0x400000, 0x2500, 0x2500, 0x1000)
    b[0x100:0x104], b[0x110:0x11B], b[0x200:0x20B] = b"\x55\x48\x89\xe5", b"FENELF-TEXT", b"FENELF-DATA"
    names = b"\0.text\0.data\0.shstrtab\0"
    b[0x2C0:0x2C0 + len(names)] = names
    sect = lambda name, kind, off, size: struct.pack("<IIQQQQIIQQ", name, kind, 0, 0, off, size, 0, 0, 1, 0)
    b[0x2400:0x2500] = (sect(0, 0, 0, 0) + sect(1, 1, 0x100, 0x100) + sect(7, 1, 0x200, 0x80)
                      + sect(13, 3, 0x2C0, len(names)))
    return bytes(b)


def macho64():
    """A 64-bit Mach-O: __TEXT with __text at 0x400 and __const at 0x500, __DATA with __data at
    0x600, and a thread command whose instruction pointer is in __text."""
    def segment(name, fileoff, sects):
        body = b"".join(struct.pack("<16s16sQQIIIIIIII", n, name, 0, size, off, 4, 0, 0, 0, 0, 0, 0)
                        for n, off, size in sects)
        return struct.pack("<II16sQQQQiiII", 0x19, 72 + len(body), name, 0, 0x1000, fileoff, 0x200,
                           7, 5, len(sects), 0) + body
    regs = [0] * 21
    regs[16] = 0x100000400
    cmds = [segment(b"__TEXT", 0, [(b"__text", 0x400, 0x100), (b"__const", 0x500, 0x80)]),
            segment(b"__DATA", 0x600, [(b"__data", 0x600, 0x80)]),
            struct.pack("<IIII21Q", 5, 184, 4, 42, *regs)]
    lc = b"".join(cmds)
    b = bytearray(0x800)
    b[0:32 + len(lc)] = struct.pack("<IiiIIIII", 0xFEEDFACF, 0x01000007, 3, 2, len(cmds), len(lc), 0, 0) + lc
    b[0x400:0x404], b[0x500:0x50B], b[0x600:0x60B] = b"\x55\x48\x89\xe5", b"FENMAC-CNST", b"FENMAC-DATA"
    return bytes(b)


SAMPLES = {
    "S1.TXT": b"FENTEST start\nHello World here\nFENT-MARK-ALPHA then FENT-MARK-BETA\n"
              b"word: FENWORD.\nABCDEFGH end of FENTEST-TAIL\n",
    "N.TXT": b"xxFENCOUNTxxFENCOUNTxxFENCOUNTxx and FENOTHER\n",
    "WIDE.TXT": "say FENWIDE now".encode("utf-16-le"),
    "PE1.EXE": pe32(),
    "CLEAN.TXT": b"nothing at all here\n",
    "EDGE.TXT": b"FENEDGE-ONE says\r\nFENEDGE-CR and FENEDGE-TWO",  # words on both edges
    "ELF1": elf64(),
    "MACHO1": macho64(),
}
# Past the scanner's 1 MiB read block, with a match across the first boundary.
BIG = bytearray(b"FENBIG " + b"." * ((3 << 19) - 7))
BIG[(1 << 20) - 8:(1 << 20) + 8] = b"FEN-STRADDLE-123"
SAMPLES["BIG.BIN"] = bytes(BIG)
buf = io.BytesIO()
with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("s1.txt", SAMPLES["S1.TXT"])
SAMPLES["Z.ZIP"] = buf.getvalue()
buf = io.BytesIO()
with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("elf1", SAMPLES["ELF1"])  # read as a stream: its section table is held for
SAMPLES["ELF.ZIP"] = buf.getvalue()

S1, PE = SAMPLES["S1.TXT"], SAMPLES["PE1.EXE"]
SEC0, SEC1 = PE[0x200:0x400], PE[0x400:0x600]
md5 = lambda b: hashlib.md5(b).hexdigest()
sha1 = lambda b: hashlib.sha1(b).hexdigest()
sha256 = lambda b: hashlib.sha256(b).hexdigest()

# One small database of each kind; every line is meant to hit or to miss on purpose.
DATABASES = {
    "hdb": {"fentest.hdb": [
        "%s:%d:Fen.Hdb.Md5" % (md5(S1), len(S1)),
        "%s:%d:Fen.Hdb.WrongSize" % (md5(S1), len(S1) + 1),
        "%s:*:Fen.Hdb.AnySize:73" % sha256(SAMPLES["WIDE.TXT"]),
        "%s:%d:Fen.Hdb.Sha1" % (sha1(SAMPLES["N.TXT"]), len(SAMPLES["N.TXT"])),
    ]},
    "hsb": {"fentest.hsb": [
        "%s:%d:Fen.Hsb.Sha1" % (sha1(S1), len(S1)),
        "%s:%d:Fen.Hsb.Sha256" % (sha256(SAMPLES["N.TXT"]), len(SAMPLES["N.TXT"])),
        "%s:%d:Fen.Hsb.Md5" % (md5(PE), len(PE)),
    ]},
    "mdb": {"fentest.mdb": [
        "512:%s:Fen.Mdb.Zero" % md5(SEC0),
        "*:%s:Fen.Mdb.AnySize:73" % md5(SEC1),
        "513:%s:Fen.Mdb.WrongSize" % md5(SEC0),
    ]},
    "msb": {"fentest.msb": [
        "512:%s:Fen.Msb.Sha1" % sha1(SEC1),
        "512:%s:Fen.Msb.Sha256" % sha256(SEC0),
    ]},
    "ndb": {"fentest.ndb": [
        "Fen.Ndb.Plain:0:*:%s" % hx("FENT-MARK-ALPHA"),
        "Fen.Ndb.Wild:0:*:46454e542d??41524b2d4?4c",
        "Fen.Ndb.Alt:0:*:46454e542d4d4152(4b|4c)2d42",
        "Fen.Ndb.NotAlt:0:*:46454e542d4d4152!(4c|4d)2d42",
        "Fen.Ndb.NotAltMiss:0:*:46454e542d4d4152!(4b|4d)2d42",
        "Fen.Ndb.MultiAlt:0:*:(4142|5859)434445",
        "Fen.Ndb.NotMultiAlt:0:*:!(4142|5859)434445",
        "Fen.Ndb.Generic:0:*:46454e(542d4d|5445)4152",
        "Fen.Ndb.Gap:0:*:414c5048{2-10}4d41524b2d42",
        "Fen.Ndb.Star:0:*:46454e54455354*46454e54455354",
        "Fen.Ndb.Range:0:*:41[1-3]434445",
        "Fen.Ndb.Abs:0:0:46454e54455354",
        "Fen.Ndb.Float:0:3,10:5445535420",
        "Fen.Ndb.AbsMiss:0:1:46454e54455354",
        "Fen.Ndb.Eof:0:EOF-12:5441494c",
        "Fen.Ndb.Word:0:*:(W)46454e574f5244(W)",
        # Boundaries stand on the edges of the file too; an offset names the byte after one.
        "Fen.Ndb.BoundEdges:0:*:(B)%s(B)" % hx("FENEDGE-ONE"),
        "Fen.Ndb.LineStart:0:0:(L)%s" % hx("FENEDGE-ONE"),
        "Fen.Ndb.LineEnd:0:EOF-11:%s(L)" % hx("FENEDGE-TWO"),
        "Fen.Ndb.BoundOffset:0:33:(B)%s" % hx("FENEDGE-TWO"),
        "Fen.Ndb.BoundAfterDot:0:*:%s(B)" % hx("FENWORD"),  # '.' does not end a word for (B)
        "Fen.Ndb.Ep:1:EP+0:558bec",
        "Fen.Ndb.EpMiss:1:EP+1:558bec",
        "Fen.Ndb.Sect:1:S1+0:%s" % hx("FENSECTION-ONE"),
        "Fen.Ndb.Last:1:SL+0:%s" % hx("FENSECTION"),
        "Fen.Ndb.Inside:1:SE0:%s" % hx("SECTION-ZERO"),
        "Fen.Ndb.InsideMiss:1:SE1:%s" % hx("SECTION-ZERO"),
        "Fen.Ndb.PeOnly:1:*:%s" % hx("FENT-MARK"),
        "Fen.Ndb.InsideEnd:1:SE0:%s" % hx("FENSECTION-ONE"),  # a start just after the section counts
        "Fen.Ndb.InsideShift:1:SE0,2:%s" % hx("NSECTION-ONE"),
        "Fen.Ndb.InsideShiftMiss:1:SE0,1:%s" % hx("NSECTION-ONE"),
        "Fen.Ndb.ElfEp:6:EP+0:554889e5",
        "Fen.Ndb.ElfEpBack:6:EP-256:7f454c46",
        "Fen.Ndb.ElfSect:6:S2+0:%s" % hx("FENELF-DATA"),  # section 0 is the null one
        "Fen.Ndb.ElfLast:6:SL+1:%s" % hx(".text"),
        "Fen.Ndb.ElfInside:6:SE1:%s" % hx("FENELF-TEXT"),
        "Fen.Ndb.ElfInsideMiss:6:SE2:%s" % hx("FENELF-TEXT"),
        "Fen.Ndb.MachSect:9:S1+0:%s" % hx("FENMAC-CNST"),
        "Fen.Ndb.MachLast:9:SL+0:%s" % hx("FENMAC-DATA"),
        "Fen.Ndb.MachInside:9:SE0:554889e5",
        "Fen.Ndb.MachEp:9:EP+1024:554889e5",  # the entry point is taken as the first byte
        "Fen.Ndb.Later:0:*:%s:250" % hx("FENTEST"),
    ]},
    "db": {"fentest.db": ["Fen.Db.Old=%s" % hx("Hello World")]},
    "ldb": {"fentest.ldb": [
        "Fen.Ldb.And;Target:0;0&1;%s;%s" % (hx("ALPHA"), hx("BETA")),
        "Fen.Ldb.AndMiss;Target:0;0&1;%s;%s" % (hx("ALPHA"), hx("GAMMA")),
        "Fen.Ldb.Or;Target:0;0|1;%s;%s" % (hx("GAMMA"), hx("FENOTHER")),
        "Fen.Ldb.Three;Target:0;0=3;%s" % hx("FENCOUNT"),
        "Fen.Ldb.ThreeMiss;Target:0;0=2;%s" % hx("FENCOUNT"),
        "Fen.Ldb.More;Target:0;0>2;%s" % hx("FENCOUNT"),
        "Fen.Ldb.Group;Target:0;(0|1)>3,2;%s;%s" % (hx("FENCOUNT"), hx("FENOTHER")),
        "Fen.Ldb.GroupMiss;Target:0;(0|1)>3,2;%s;%s" % (hx("FENCOUNT"), hx("NOTHERE")),
        "Fen.Ldb.None;Target:1;0<1;%s" % hx("NOTHERE"),
        # No precedence, grouped from the right: 0&(1|2), which N.TXT does not satisfy.
        "Fen.Ldb.RightFirst;Target:0;0&1|2;%s;%s;%s" % (hx("ALPHA"), hx("GAMMA"), hx("FENOTHER")),
        # A term that does not hold counts no matches upwards.
        "Fen.Ldb.NotBoth;Target:0;2&(0&1)=0;%s;%s;%s" % (hx("ALPHA"), hx("GAMMA"), hx("FENTEST")),
        "Fen.Ldb.ChildCount;Target:0;(0=1|1)=1;%s;%s" % (hx("FENCOUNT"), hx("FENOTHER")),
        "Fen.Ldb.Case;Target:0;0;%s::i" % hx("HELLO WORLD"),
        "Fen.Ldb.Wide;Target:0;0;%s::w" % hx("FENWIDE"),
        "Fen.Ldb.WideAscii;Target:0;0;%s::wa" % hx("FENWORD"),
        # A boundary stays one byte in a wide body: the NUL before FENWIDE is no word's edge.
        "Fen.Ldb.WideBoundMiss;Target:0;0;(B)%s::w" % hx("FENWIDE"),
        "Fen.Ldb.WideBound;Target:0;0;%s(B)::w" % hx("FENWIDE"),
        "Fen.Ldb.Whole;Target:0;0;%s::f" % hx("FENWORD"),
        "Fen.Ldb.WholeMiss;Target:0;0;%s::f" % hx("FENWOR"),
        "Fen.Ldb.WholeEdges;Target:0;0&1;%s::f;%s::f" % (hx("FENEDGE-ONE"), hx("FENEDGE-TWO")),
        "Fen.Ldb.LineOnce;Target:0;0=1;(L)%s" % hx("FENEDGE-CR"),  # CR LF before it is one line end
        "Fen.Ldb.Pe;Engine:51-255,Target:1,NumberOfSections:2-2;0&1;EP+0:558bec;S1+0:%s" % hx("FENSECTION"),
        "Fen.Ldb.PeMiss;Engine:51-255,Target:1,NumberOfSections:3-4;0;EP+0:558bec",
        "Fen.Ldb.Elf;Engine:51-255,Target:6,NumberOfSections:4-4,EntryPoint:256-256;0&1;EP+0:554889e5;"
        "S2+0:%s" % hx("FENELF-DATA"),
        "Fen.Ldb.ElfMiss;Engine:51-255,Target:6,NumberOfSections:3-3;0;EP+0:554889e5",
        "Fen.Ldb.MachO;Engine:51-255,Target:9,NumberOfSections:3-3,EntryPoint:0-0;0;SE2:%s" % hx("FENMAC-DATA"),
        "Fen.Ldb.Size;Engine:51-255,Target:0,FileSize:1-100;0;%s" % hx("FENCOUNT"),
        "Fen.Ldb.Offsets;Target:0;0&1;0:%s;EOF-30,30:%s" % (hx("FENTEST"), hx("FENTEST-TAIL")),
    ]},
    "pcre": {"fentest.ldb": [
        "Fen.Pcre.Plain;Target:0;0&1;%s;0/FENT-MARK-[A-Z]+/" % hx("FENTEST"),
        "Fen.Pcre.Caseless;Target:0;0&1;%s;0/hello world/i" % hx("FENTEST"),
        "Fen.Pcre.CaseMiss;Target:0;0&1;%s;0/hello world/" % hx("FENTEST"),
        "Fen.Pcre.Lines;Target:0;0&1;%s;0/^Hello/m" % hx("FENTEST"),
        "Fen.Pcre.At;Target:0;0&1;%s;31:0/FENT-MARK/" % hx("FENTEST"),
        "Fen.Pcre.AtMiss;Target:0;0&1;%s;30:0/FENT-MARK/" % hx("FENTEST"),
        "Fen.Pcre.Rolling;Target:0;0&1;%s;30:0/FENT-MARK/r" % hx("FENTEST"),
        "Fen.Pcre.Inside;Target:0;0&1;%s;30,10:0/FENT-MARK/e" % hx("FENTEST"),
        "Fen.Pcre.InsideMiss;Target:0;0&1;%s;30,9:0/FENT-MARK/e" % hx("FENTEST"),
        "Fen.Pcre.Eof;Target:0;0&1;%s;EOF-5:0/TAIL/" % hx("FENTEST"),
        "Fen.Pcre.Gated;Target:0;1;%s;0/FENT/" % hx("NOTHERE"),
        "Fen.Pcre.Once;Target:0;0&1=1;%s;0/FENCOUNT/" % hx("FENOTHER"),
        "Fen.Pcre.All;Target:0;0&1=3;%s;0/FENCOUNT/g" % hx("FENOTHER"),
        "Fen.Pcre.OnRegex;Target:0;2;%s;0/FENCOUNT/;1/FENOTHER$/m" % hx("xxFEN"),
        "Fen.Pcre.Straddle;Target:0;0&1;%s;0/FEN-STRADDLE-[0-9]+/" % hx("FENBIG"),
        "Fen.Pcre.Ep;Target:1;0&1;4d5a;EP+0:0/\\x55\\x8b\\xec/",
        "Fen.Pcre.Section;Target:1;0&1;4d5a;S1+0:0/FENSECTION-ONE/",
        "Fen.Pcre.SectionMiss;Target:1;0&1;4d5a;SE1:0/SECTION-ZERO/",
        "Fen.Pcre.ElfEp;Target:6;0&1;7f454c46;EP+0:0/\\x55\\x48\\x89\\xe5/",
        "Fen.Pcre.ElfSection;Target:6;0&1;7f454c46;S2+0:0/FENELF-DATA/",
        "Fen.Pcre.ElfSectionMiss;Target:6;0&1;7f454c46;S1+0:0/FENELF-DATA/",
    ]},
    "fp": {"fentest.ndb": ["Fen.Fp.Hit:0:*:%s" % hx("FENT-MARK"), "Fen.Fp.Other:0:*:%s" % hx("FENCOUNT")],
           "fentest.fp": ["%s:%d:S1.Allowed" % (md5(S1), len(S1)),
                    "%s:%d:Zip.Allowed" % (md5(SAMPLES["Z.ZIP"]), len(SAMPLES["Z.ZIP"]))]},
    "sfp": {"fentest.ndb": ["Fen.Sfp.Hit:0:*:%s" % hx("FENT-MARK"), "Fen.Sfp.Other:0:*:%s" % hx("FENCOUNT")],
            "fentest.sfp": ["%s:%d:S1.Allowed" % (sha256(S1), len(S1))]},
    "ign2": {"fentest.ndb": ["Fen.Ign.Named:0:*:%s" % hx("FENT-MARK"),
                       "Fen.Ign.Line:0:*:%s" % hx("FENCOUNT"),
                       "Fen.Ign.Kept:0:*:%s" % hx("FENOTHER")],
             "fentest.ign2": ["Fen.Ign.Named",
                        "Fen.Ign.Line:%s" % md5(("Fen.Ign.Line:0:*:%s" % hx("FENCOUNT")).encode())]},
    "ign": {"fentest.ndb": ["Fen.Ign.Old:0:*:%s" % hx("FENT-MARK"), "Fen.Ign.Kept:0:*:%s" % hx("FENCOUNT")],
            "fentest.ign": ["fentest.ndb:1:Fen.Ign.Old"]},
}


@unittest.skipUnless(HAVE_PEERS, "clamscan and sigtool (Debian package clamav) are not installed")
class SameVerdicts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="fenru-clam-compat-")
        cls.samples = os.path.join(cls.root, "SAMPLES")
        os.mkdir(cls.samples)
        for name, data in SAMPLES.items():
            with open(os.path.join(cls.samples, name), "wb") as f:
                f.write(data)
        cls.scanner = os.path.join(cls.root, "FENRU")
        os.mkdir(cls.scanner)
        shutil.copy(BINARY, os.path.join(cls.scanner, "QEBDOS32.EXE"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, True)

    def folder(self, kind, packed):
        d = os.path.join(self.root, kind + ("-cud" if packed else ""))
        os.mkdir(d)
        src = d if not packed else os.path.join(self.root, kind + "-src")
        os.makedirs(src, exist_ok=True)
        for name, lines in DATABASES[kind].items():
            with open(os.path.join(src, name), "w") as f:
                f.write("\n".join(lines) + "\n")
        if packed:
            with open(os.path.join(src, "COPYING"), "w") as f:
                f.write("test databases\n")
            p = subprocess.run(["sigtool", "--build=fentest.cud", "--unsigned", "--cvd-version=7",
                                "--datadir=."], cwd=src, input=b"fenbuilder\n",
                               capture_output=True, timeout=60)
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
            shutil.move(os.path.join(src, "fentest.cud"), d)
        return d

    def clamscan(self, db):
        p = subprocess.run(["clamscan", "--no-summary", "-z", "-r", "-d", db, self.samples],
                           capture_output=True, timeout=120)
        self.assertIn(p.returncode, (0, 1), p.stderr.decode())
        found = set()
        for line in p.stdout.decode().splitlines():
            if line.endswith(" FOUND"):
                path, name = line[:-len(" FOUND")].rsplit(": ", 1)
                found.add((os.path.basename(path), name.replace(".UNOFFICIAL", "")))
        return found

    def ours(self, db, errors=0):
        env = {"PATH": "/usr/bin:/bin", "FENRU_DRIVE_C": self.root, "FENRU_SCAN_DATABASES": db,
               "HOME": self.root}
        p = subprocess.run([os.path.join(self.scanner, "QEBDOS32.EXE"), "/V", "/W=REPORT.TXT",
                            "C:\\SAMPLES"], cwd=self.scanner, env=env, capture_output=True,
                           timeout=120)
        with open(os.path.join(self.scanner, "REPORT.TXT"), encoding="latin-1", newline="") as f:
            lines = f.read().split("\r\n")
        self.assertIn(p.returncode, (0, 1), "\n".join(lines))
        self.assertIn("Errors: %d" % errors, lines)
        self.report = lines
        found = set()
        for line in lines:
            if "  infected: " in line:
                where, name = line.split("  infected: ")
                found.add((where.split("  ")[0].split("\\")[-1], name))
        return found

    def check(self, kind, packed):
        db = self.folder(kind, packed)
        theirs = self.clamscan(db)
        self.assertTrue(theirs, "the case finds something")
        self.assertEqual(self.ours(db), theirs)

    def test_bad_regular_expression_is_skipped_by_name(self):
        """clamscan refuses the whole database over one pattern that does not compile; the
        scanner skips that signature, names it, counts it as an error, and runs the rest just
        as clamscan runs them without it."""
        good = DATABASES["pcre"]["fentest.ldb"]
        bad = "Fen.Pcre.Bad;Target:0;0&1;%s;0/FENT(MARK/" % hx("FENTEST")
        d, without = (os.path.join(self.root, n) for n in ("pcre-bad", "pcre-without"))
        for folder, lines in ((d, good + [bad]), (without, good)):
            os.mkdir(folder)
            with open(os.path.join(folder, "fentest.ldb"), "w") as f:
                f.write("\n".join(lines) + "\n")
        p = subprocess.run(["clamscan", "--no-summary", "-d", d, self.samples], capture_output=True,
                           timeout=120)
        self.assertEqual(p.returncode, 2)
        self.assertIn(b"PCRE2 compilation failed", p.stderr + p.stdout)
        theirs = self.clamscan(without)
        self.assertTrue(theirs)
        self.assertEqual(self.ours(d, errors=1), theirs)
        self.assertIn("Database %s line %d: signature Fen.Pcre.Bad not loaded: bad regular "
                      "expression (missing closing parenthesis at position 10) in subsignature 1"
                      " - line skipped" % (os.path.join(d, "fentest.ldb"), len(good) + 1),
                      self.report)

    def test_each_kind_loose_and_packed(self):
        for kind in DATABASES:
            for packed in (False, True):
                with self.subTest(kind=kind, packed=packed):
                    self.check(kind, packed)


def container(members, flip=False):
    """A .cud as the format sets it down: header, then a gzip'd tar with a .info manifest."""
    import gzip
    import tarfile
    import time
    when = time.strftime("%d %b %Y %H-%M +0000", time.gmtime())
    head = "ClamAV-VDB:%s:7:%d:90" % (when, len(members))
    info = head + ":X:X:fenbuilder:0\n" + "".join(
        "%s:%d:%s\n" % (n, len(d), hashlib.sha256(d).hexdigest()) for n, d in members.items())
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w") as t:
        for name, data in [("fentest.info", info.encode())] + list(members.items()):
            ti = tarfile.TarInfo(name)
            ti.size = len(data)
            t.addfile(ti, io.BytesIO(data))
    payload = bytearray(gzip.compress(raw.getvalue()))
    digest = hashlib.md5(payload).hexdigest()
    if flip:
        payload[len(payload) // 2] ^= 0x20
    header = ("%s:%s:X:fenbuilder:0" % (head, digest)).encode().ljust(512, b" ")
    return header + bytes(payload)


class Containers(unittest.TestCase):
    """Without the peers: a damaged container is refused by name while the rest loads, and the
    kinds not run are counted at the start."""

    def scan(self, databases, own_folder):
        """Writes the databases in a folder FENRU_SCAN_DATABASES names (own_folder) or beside
        the scanner, scans a folder holding S1.TXT; gives the run, the report's lines and the
        databases' folder."""
        root = tempfile.mkdtemp(prefix="fenru-clam-containers-")
        self.addCleanup(shutil.rmtree, root, True)
        dbs, samples, scanner = (os.path.join(root, n) for n in ("DBS", "SAMPLES", "FENRU"))
        for d in (dbs, samples, scanner):
            os.mkdir(d)
        shutil.copy(BINARY, os.path.join(scanner, "QEBDOS32.EXE"))
        with open(os.path.join(samples, "S1.TXT"), "wb") as f:
            f.write(S1)
        where = dbs if own_folder else scanner
        for name, data in databases.items():
            with open(os.path.join(where, name), "wb") as f:
                f.write(data)
        env = {"PATH": "/usr/bin:/bin", "FENRU_DRIVE_C": root, "HOME": root}
        if own_folder:
            env["FENRU_SCAN_DATABASES"] = dbs
        p = subprocess.run([os.path.join(scanner, "QEBDOS32.EXE"), "/W=REPORT.TXT", "C:\\SAMPLES"],
                           cwd=scanner, env=env, capture_output=True, timeout=60)
        with open(os.path.join(scanner, "REPORT.TXT"), encoding="latin-1", newline="") as f:
            lines = f.read().split("\r\n")
        return p, lines, dbs

    def test_damaged_container_and_unsupported_kinds(self):
        good = {"fentest.ndb": b"Fen.Good:0:*:%s\n" % hx("ALPHA").encode()}
        bad = {"fentest.ndb": b"Fen.Bad:0:*:%s\n" % hx("BETA").encode()}
        files = {"good.cud": container(good), "bad.cud": container(bad, flip=True),
                 "x.cbc": b"ClamBC program text", "x.pdb": b"R:example.org\nH:example.net\n"}
        p, lines, dbs = self.scan(files, own_folder=True)
        self.assertEqual(p.returncode, 1, lines)
        self.assertIn("C:\\SAMPLES\\S1.TXT  infected: Fen.Good", lines)
        self.assertIn("Database %s: container refused: damaged: the checksum in its header does "
                      "not match its contents" % os.path.join(dbs, "bad.cud"), lines)
        # Exact on the screen; the report keeps commas out of its items.
        self.assertIn("3 signatures of unsupported kinds skipped: .cbc 1, .pdb 2\r\n",
                      p.stdout.decode("latin-1"))
        self.assertIn("Errors: 1", lines)

    def test_a_database_that_is_not_text_is_refused_by_name(self):
        # A thumbnail cache's compound-file header, and a line that reads as a signature.
        thumbs = (bytes.fromhex("d0cf11e0a1b11ae1") + bytes(16) + b"\x3e\x00\x03\x00\n"
                  + b"Fen.Noise=%s\n" % hx("ALPHA").encode() + bytes(range(256)))
        files = {"Thumbs.db": thumbs, "fentest.db": b"Fen.Db.Real=%s\n" % hx("BETA").encode()}
        p, lines, _ = self.scan(files, own_folder=False)
        self.assertEqual(p.returncode, 1, lines)
        self.assertIn("C:\\SAMPLES\\S1.TXT  infected: Fen.Db.Real", lines)
        self.assertIn("Database Thumbs.db: not a text database (it holds NUL bytes) - not loaded",
                      lines)
        self.assertFalse([x for x in lines if "Fen.Noise" in x], lines)
        self.assertIn("Errors: 1", lines)

TESTFILES = "/usr/share/clamav-testfiles"


def tool(args, cwd, ok=True):
    p = subprocess.run(args, cwd=cwd, capture_output=True, timeout=120)
    if ok and p.returncode != 0:
        raise AssertionError("%s: %s" % (args[0], (p.stdout + p.stderr).decode(errors="replace")))
    return p


@unittest.skipUnless(HAVE_PEERS, "clamscan and sigtool (Debian package clamav) are not installed")
class Formats(unittest.TestCase):
    """Files of every kind the scanner opens, each holding one executable that only an MD5
    signature names: clamscan and the scanner find it in the same files, and where clamscan
    does not look inside (lha, rar, zstd, lz4, deb, rpm, a bzip2 7z) the scanner still does.
    Then ClamAV's own published test files, where every one clamscan sees into and the scanner
    does not gets a line saying why."""

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="fenru-clam-formats-")
        cls.scanner = os.path.join(cls.root, "FENRU")
        os.mkdir(cls.scanner)
        shutil.copy(BINARY, os.path.join(cls.scanner, "QEBDOS32.EXE"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, True)

    def databases(self, name, lines):
        d = os.path.join(self.root, name)
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "t.hdb"), "w") as f:
            f.write("\n".join(lines) + "\n")
        return d

    def both(self, folder, db):
        """Per file: clamscan's finding (or None), and our report's lines about it."""
        p = subprocess.run(["clamscan", "--no-summary", "-r", "-d", db, folder], capture_output=True, timeout=300)
        self.assertIn(p.returncode, (0, 1), p.stderr.decode())
        theirs = {}
        for line in p.stdout.decode().splitlines():
            path, verdict = line.rsplit(": ", 1)
            theirs[os.path.basename(path)] = verdict[:-len(" FOUND")].replace(".UNOFFICIAL", "") \
                if verdict.endswith(" FOUND") else None
        env = {"PATH": "/usr/bin:/bin", "FENRU_SCAN_DATABASES": db, "HOME": self.root}
        p = subprocess.run([os.path.join(self.scanner, "QEBDOS32.EXE"), "/W=REPORT.TXT", folder],
                           cwd=self.scanner, env=env, capture_output=True, timeout=300)
        with open(os.path.join(self.scanner, "REPORT.TXT"), encoding="latin-1", newline="") as f:
            report = f.read().split("\r\n")
        ours = {}
        for line in report:
            if line.startswith(folder + os.sep):
                name, rest = line[len(folder) + 1:].split("  ", 1)
                ours.setdefault(name, []).append(rest)
        return theirs, ours, p.returncode

    def test_each_format_the_same_as_clamscan_or_more(self):
        d = os.path.join(self.root, "made")
        os.mkdir(d)
        payload = PE
        name = "payload.exe"
        with open(os.path.join(d, name), "wb") as f:
            f.write(payload)
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr(name, payload)
        zipped = buf.getvalue()
        png = bytes.fromhex("89504e470d0a1a0a0000000d49484452000000010000000108020000009077"
                            "53de0000000c4944415408d763f8ffff3f0005fe02fe0def46b80000000049454e44ae426082")
        files = {
            "A.ZIP": zipped,
            "SFX.EXE": format_fixtures.pe_with_sections() + zipped,
            "PIC.PNG": png + zipped,
            "A.LZH": format_fixtures.lha(name, payload),
            "A.RAR": format_fixtures.rar5(name, payload),
            "HELP.CHM": format_fixtures.chm({"/" + name: payload, "/index.htm": b"<html></html>"}),
            "DOC.PDF": format_fixtures.pdf_with(b"see the attachment", payload, name),
            "MACRO.DOC": format_fixtures.ole2(dict(
                format_fixtures.vba_project({"Module1": "Sub AutoOpen()\r\n  MsgBox \"hi\"\r\nEnd Sub\r\n"}),
                **{"WordDocument": bytes(5000), "ObjectPool/_1/\x01Ole10Native": format_fixtures.ole10native(name, payload)})),
            "UU.EML": b"From: a@example.org\r\nSubject: uu\r\n\r\nHere:\r\nbegin 644 " + name.encode() + b"\r\n"
                      + b"".join(binascii.b2a_uu(payload[i:i + 45]) for i in range(0, len(payload), 45))
                      + b"`\r\nend\r\n",
            "HQX.EML": b"From: a@example.org\r\nSubject: binhex\r\nMIME-Version: 1.0\r\n"
                       b"Content-Type: application/mac-binhex40; name=\"p.hqx\"\r\n\r\n" + format_fixtures.binhex(name, payload),
            "TNEF.EML": b"From: a@example.org\r\nSubject: tnef\r\nMIME-Version: 1.0\r\n"
                        b"Content-Type: application/ms-tnef; name=\"winmail.dat\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                        + base64.encodebytes(format_fixtures.tnef(name, payload)),
            "UPX.EXE": format_fixtures.pe_with_sections(b"UPX0", b"UPX1"),
        }
        for n, data in files.items():
            with open(os.path.join(d, n), "wb") as f:
                f.write(data)
        # What the tools on the machine write.
        tool(["gcab", "-c", "-z", "A.CAB", name], d)
        tool(["genisoimage", "-quiet", "-o", "A.ISO", name], d)
        with open(os.path.join(d, "A.CPI"), "wb") as out:
            subprocess.run(["cpio", "-o", "-H", "newc", "--quiet"], input=name.encode() + b"\n", cwd=d, stdout=out, check=True)
        with open(os.path.join(d, "NOTE.TXT"), "w") as f:
            f.write("a text beside it\n" * 50)
        tool(["7z", "a", "-bd", "-mf=BCJ2", "BCJ2.7Z", name, "NOTE.TXT"], d)
        tool(["7z", "a", "-bd", "-m0=BZip2", "BZIP2.7Z", name], d)
        tool(["7z", "a", "-bd", "-m0=PPMd", "ALONE.7Z", name], d)
        for method in range(5):
            tool(["arj", "a", "-m%d" % method, "M%d.ARJ" % method, name, "NOTE.TXT"], d)
        # Encrypted for an empty user password, its objects in object streams.
        tool(["qpdf", "--object-streams=generate", "--encrypt", "", "owner", "256", "--", "DOC.PDF", "AES.PDF"], d)
        tool(["zstd", "-q", name, "-o", "A.ZST"], d)
        tool(["lz4", "-q", name, "A.LZ4"], d)
        deb = os.path.join(self.root, "deb")
        os.makedirs(os.path.join(deb, "DEBIAN"))
        os.makedirs(os.path.join(deb, "opt"))
        with open(os.path.join(deb, "DEBIAN", "control"), "w") as f:
            f.write("Package: fenru-test\nVersion: 1.0\nArchitecture: all\nMaintainer: x <x@example.org>\nDescription: t\n")
        shutil.copy(os.path.join(d, name), os.path.join(deb, "opt"))
        tool(["dpkg-deb", "-Zxz", "--build", deb, os.path.join(d, "A.DEB")], self.root)
        top = os.path.join(self.root, "rpm")
        os.makedirs(os.path.join(top, "SPECS"))
        with open(os.path.join(top, "SPECS", "t.spec"), "w") as f:
            f.write("Name: fenrutest\nVersion: 1\nRelease: 1\nSummary: t\nLicense: none\nBuildArch: noarch\n"
                    "%%description\nt\n%%install\nmkdir -p %%{buildroot}/opt\ncp %s %%{buildroot}/opt/\n"
                    "%%files\n/opt/%s\n" % (os.path.join(d, name), name))
        tool(["rpmbuild", "-bb", "--define", "_topdir " + top, os.path.join(top, "SPECS", "t.spec")], self.root)
        rpms = os.path.join(top, "RPMS", "noarch")
        shutil.copy(os.path.join(rpms, os.listdir(rpms)[0]), os.path.join(d, "A.RPM"))

        db = self.databases("made-db", ["%s:%d:Fen.Fmt.Md5" % (md5(payload), len(payload))])
        theirs, ours, status = self.both(d, db)
        self.assertEqual(status, 1)
        found = lambda n: any(line.endswith("infected: Fen.Fmt.Md5") for line in ours.get(n, []))
        # clamscan 1.4.6 does not look inside these.
        beyond = {"A.LZH", "A.RAR", "A.ZST", "A.LZ4", "A.DEB", "A.RPM", "BZIP2.7Z"}
        for n in sorted(os.listdir(d)):
            with self.subTest(file=n):
                if n == "NOTE.TXT":
                    self.assertEqual(ours[n], ["OK"])
                elif n == "ALONE.7Z":
                    # libarchive 3.6.2 refuses this one PPMd stream that p7zip reads: said by name.
                    self.assertEqual(theirs[n], "Fen.Fmt.Md5")
                    self.assertIn("payload.exe  error: damaged (Damaged 7-Zip archive)", ours[n])
                elif n == "UPX.EXE":
                    self.assertIsNone(theirs[n])
                    self.assertEqual(ours[n], ["inside not scanned: UPX"])
                elif n in beyond:
                    self.assertIsNone(theirs[n])
                    self.assertTrue(found(n), ours.get(n))
                else:
                    self.assertEqual(theirs[n], "Fen.Fmt.Md5")
                    self.assertTrue(found(n), ours.get(n))

    @unittest.skipUnless(os.path.isdir(TESTFILES), "ClamAV's test files (Debian package clamav-testfiles) are not installed")
    def test_container_keys_name_each_kind_as_clamscan_does(self):
        """A logical signature's Container key sees the kind of each container opened, by the
        other scanner's name: clam.exe's body, once per kind, found in the same files."""
        body = "bb7110400033c050508bf3535350b02940300466ac79f9ba"
        kinds = ["ZIP", "MSCAB", "MSOLE2", "PDF", "ARJ", "CPIO_NEWC", "CPIO_OLD", "MAIL", "TNEF", "BINHEX",
                 "MSCHM", "RTF", "7Z", "POSIX_TAR", "GZ", "BZ", "MSSZDD"]
        d = os.path.join(self.root, "containers-db")
        os.makedirs(d)
        with open(os.path.join(d, "t.ldb"), "w") as f:
            f.write("".join("Fen.Ct.%s;Engine:81-255,Container:CL_TYPE_%s,Target:0;0;%s\n" % (k, k, body) for k in kinds))
        files = os.path.join(self.root, "containers")
        os.makedirs(files)
        for n in ("clam.zip", "clam.cab", "clam.ole.doc", "clam.pdf", "clam.arj", "clam.newc.cpio", "clam.bin-le.cpio",
                  "clam.mail", "clam.tnef", "clam.exe.binhex", "clam.chm", "clam.exe.rtf", "clam.7z", "clam.tar.gz",
                  "clam.exe.bz2", "clam.exe.szdd"):
            shutil.copy(os.path.join(TESTFILES, n), files)
        with open(os.path.join(TESTFILES, "clam.exe"), "rb") as f:
            stub = f.read()
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
            z.write(os.path.join(TESTFILES, "clam.exe"), "clam.exe")
        with open(os.path.join(files, "SFX.EXE"), "wb") as f:
            f.write(stub + buf.getvalue())
        p = subprocess.run(["clamscan", "--allmatch", "--no-summary", "-d", d, files], capture_output=True, timeout=120)
        theirs = {(os.path.basename(line.split(": ")[0]), line.split(": ")[1][:-len(".UNOFFICIAL FOUND")])
                  for line in p.stdout.decode().splitlines() if line.endswith(" FOUND")}
        env = {"PATH": "/usr/bin:/bin", "FENRU_SCAN_DATABASES": d, "HOME": self.root}
        subprocess.run([os.path.join(self.scanner, "QEBDOS32.EXE"), "/V", "/W=REPORT.TXT", files],
                       cwd=self.scanner, env=env, capture_output=True, timeout=120)
        with open(os.path.join(self.scanner, "REPORT.TXT"), encoding="latin-1", newline="") as f:
            ours = {(line[len(files) + 1:].split("  ")[0], line.split("  infected: ")[1])
                    for line in f.read().split("\r\n") if line.startswith(files) and "  infected: " in line}
        self.assertEqual(len(theirs), 18, theirs)  # each file once, the .tar.gz for both its levels
        self.assertEqual(ours, theirs)

    @unittest.skipUnless(os.path.isdir(TESTFILES), "ClamAV's test files (Debian package clamav-testfiles) are not installed")
    def test_clamavs_own_test_files(self):
        clam = os.path.join(TESTFILES, "clam.exe")
        with open(clam, "rb") as f:
            body = f.read()
        md5line = subprocess.run(["sigtool", "--md5", clam], capture_output=True, check=True).stdout.decode().strip()
        db = self.databases("clam-db", [md5line.rsplit(":", 1)[0] + ":Clam.Md5"])
        self.assertEqual(md5line.split(":")[0], md5(body))
        theirs, ours, _ = self.both(TESTFILES, db)
        # What clamscan sees into and the scanner does not, and the line that says so. Packed
        # executables are named; deflate64 and implode are refused by libarchive by name; the
        # deepest nesting is past the depth limit; HTML is read as text.
        gaps = {
            "clam-aspack.exe": "inside not scanned: ASPack", "clam-mew.exe": "inside not scanned: MEW",
            "clam-nsis.exe": "inside not scanned: NSIS", "clam-pespin.exe": "inside not scanned: PESpin",
            "clam-petite.exe": "inside not scanned: Petite", "clam-upack.exe": "inside not scanned: Upack",
            "clam-upx.exe": "inside not scanned: UPX", "clam-wwpack.exe": "inside not scanned: WWPack32",
            "clam-yc.exe": "inside not scanned: yC", "clam.ea05.exe": "inside not scanned: AutoIt",
            "clam.ea06.exe": "inside not scanned: AutoIt", "clam.sis": "inside not scanned: SIS",
            "clam_IScab_int.exe": "inside not scanned: InstallShield cabinet",
            "clam_ISmsi_ext.exe": "inside not scanned: InstallShield",
            "clam_ISmsi_int.exe": "inside not scanned: InstallShield",
            "clam.d64.zip": "error: damaged (Unsupported ZIP compression method (9: deflation-64-bit))",
            "clam.impl.zip": "error: damaged (Unsupported ZIP compression method (6: imploded))",
            "clam_cache_emax.tgz": "limit exceeded: packed more than 8 levels deep - inside not scanned",
            "clam.exe.html": None,
        }
        for n, verdict in sorted(theirs.items()):
            with self.subTest(file=n):
                lines = ours.get(n, [])
                if any(line.endswith("infected: Clam.Md5") for line in lines):
                    self.assertEqual(verdict, "Clam.Md5")
                    continue
                self.assertIn(n, gaps, "clamscan: %s, ours: %s" % (verdict, lines))
                if gaps[n]:
                    self.assertTrue(any(line.endswith(gaps[n]) for line in lines), lines)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
