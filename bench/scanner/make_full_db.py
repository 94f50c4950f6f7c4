"""Writes a synthetic signature set of the real size and mix in the common open formats:
made-up random content, the line counts of the public set of 2021-2025 (8.6 million).

    make_full_db.py FOLDER [SCALE]     (SCALE 1.0 = full size; 0.01 for a quick try)
"""

import os
import random
import sys

folder = sys.argv[1]
scale = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
os.makedirs(folder, exist_ok=True)
rnd = random.Random(14)
COUNTS = {"mdb": 4_100_000, "msb": 100_000, "hdb": 2_000_000, "hsb": 2_200_000,
          "ndb": 150_000, "ldb": 50_000, "fp": 300, "sfp": 100, "ign2": 100}
n = {k: max(1, int(v * scale)) for k, v in COUNTS.items()}
CHUNK = 100_000


def hexes(count, nbytes):
    raw = os.urandom(count * nbytes).hex()
    step = nbytes * 2
    return [raw[i:i + step] for i in range(0, len(raw), step)]


def write(ext, make, total):
    with open(os.path.join(folder, "synth." + ext), "w") as f:
        for start in range(0, total, CHUNK):
            f.write("".join(make(start, min(CHUNK, total - start))))


def section_hashes(start, count):
    md5 = hexes(count, 16)
    return ["%d:%s:Fen.Synth.Section-%d-0\n" % (rnd.randrange(512, 1 << 20), md5[i], start + i)
            for i in range(count)]


def section_sha(start, count):
    out = []
    for i in range(count):
        h = os.urandom(20 if i % 4 == 0 else 32).hex()
        out.append("%d:%s:Fen.Synth.SectionSha-%d-0\n" % (rnd.randrange(512, 1 << 20), h, start + i))
    return out


def file_md5(start, count):
    md5 = hexes(count, 16)
    return ["%s:%d:Fen.Synth.File-%d-0\n" % (md5[i], rnd.randrange(64, 1 << 24), start + i)
            for i in range(count)]


def file_sha(start, count):
    out = []
    for i in range(count):
        h = os.urandom(20 if i % 10 == 0 else 32).hex()
        out.append("%s:%d:Fen.Synth.FileSha-%d-0\n" % (h, rnd.randrange(64, 1 << 24), start + i))
    return out


def pattern(lo, hi):
    """Random bytes with, now and then, a ?? or a gap."""
    b = os.urandom(rnd.randrange(lo, hi + 1)).hex()
    r = rnd.random()
    if r < 0.10 and len(b) >= 12:
        at = 2 * rnd.randrange(2, len(b) // 2 - 2)
        b = b[:at] + "??" + b[at + 2:]
    elif r < 0.20 and len(b) >= 16:
        at = 2 * rnd.randrange(3, len(b) // 2 - 3)
        b = b[:at] + "{-%d}" % rnd.randrange(2, 16) + b[at:]
    elif r < 0.23 and len(b) >= 16:
        at = 2 * rnd.randrange(3, len(b) // 2 - 3)
        b = b[:at] + "*" + b[at:]
    return b


def bodies(start, count):
    return ["Fen.Synth.Body-%d-0:0:*:%s\n" % (start + i, pattern(8, 24)) for i in range(count)]


def logicals(start, count):
    out = []
    for i in range(count):
        k = rnd.randrange(2, 6)
        subs = [pattern(6, 16) for _ in range(k)]
        ops = "&" if rnd.random() < 0.7 else "|"
        expr = ops.join(str(j) for j in range(k))
        if rnd.random() < 0.2:
            expr = "(%s)>1,2" % "|".join(str(j) for j in range(k))
        out.append("Fen.Synth.Logic-%d-0;Engine:51-255,Target:0;%s;%s\n" % (start + i, expr, ";".join(subs)))
    return out


def allow(start, count):
    return ["%s:%d:Fen.Synth.Allow-%d\n" % (h, rnd.randrange(64, 1 << 20), start + i)
            for i, h in enumerate(hexes(count, 16))]


def allow_sha(start, count):
    return ["%s:%d:Fen.Synth.AllowSha-%d\n" % (h, rnd.randrange(64, 1 << 20), start + i)
            for i, h in enumerate(hexes(count, 32))]


def ignores(start, count):
    return ["Fen.Synth.Body-%d-0\n" % rnd.randrange(n["ndb"]) for _ in range(count)]


write("mdb", section_hashes, n["mdb"])
write("msb", section_sha, n["msb"])
write("hdb", file_md5, n["hdb"])
write("hsb", file_sha, n["hsb"])
write("ndb", bodies, n["ndb"])
write("ldb", logicals, n["ldb"])
write("fp", allow, n["fp"])
write("sfp", allow_sha, n["sfp"])
write("ign2", ignores, n["ign2"])
print(sum(n.values()), "lines in", folder)
