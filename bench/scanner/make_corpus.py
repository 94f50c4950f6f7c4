#!/usr/bin/python3
"""Writes the benchmark corpus and the signatures for both scanners.

    make_corpus.py CORPUS_DIR SIGS_DIR [MEGABYTES]

CORPUS_DIR gets about MEGABYTES (default 1100) of mixed files in 8.3 names: random bytes,
text, and executables copied from /usr/bin. SIGS_DIR gets, for each of the two sets (plain
literals, and the same with '??' in a tenth of them), our database (LIT/SIGS.AVC,
WILD/SIGS.AVC) and the same lines as an .ndb file (lit.ndb, wild.ndb). A few corpus files carry
one signature each, so both scanners must report the same files; their names go to
SIGS_DIR/planted.txt. Three of them are the largest files, each ending in its signature: a
scanner that reads only part of a large file misses them.
"""
import os
import random
import sys

SIGNATURES = 50000
rng = random.Random(20240501)


def signatures():
    bodies = []
    seen = set()
    while len(bodies) < SIGNATURES:
        b = bytes(rng.randrange(256) for _ in range(rng.randrange(12, 25)))
        if b[:4] in seen:  # distinct starts, so each plant is found by its own signature only
            continue
        seen.add(b[:4])
        bodies.append(b)
    return bodies


def write_sets(sig_dir, bodies):
    wild_at = {}
    for i in range(0, len(bodies), 10):
        wild_at[i] = rng.randrange(3, len(bodies[i]) - 3)
    for name, wild in (("lit", False), ("wild", True)):
        lines = []
        for i, b in enumerate(bodies):
            h = b.hex()
            if wild and i in wild_at:
                p = wild_at[i] * 2
                h = h[:p] + "??" + h[p + 2:]
            lines.append("Bench.Sig.%05d:0:*:%s" % (i, h))
        text = "\n".join(lines) + "\n"
        os.makedirs(os.path.join(sig_dir, name.upper()), exist_ok=True)
        with open(os.path.join(sig_dir, name.upper(), "SIGS.AVC"), "w") as f:
            f.write(text)
        with open(os.path.join(sig_dir, name + ".ndb"), "w") as f:
            f.write(text)
    return wild_at


def text_pool():
    words = ["scan", "file", "report", "drive", "folder", "virus", "signature", "archive",
             "the", "a", "of", "and", "to", "in", "is", "that", "for", "it", "with", "as",
             "update", "database", "floppy", "boot", "disk", "memory", "driver", "command"]
    out = []
    size = 0
    while size < 4 << 20:
        line = " ".join(rng.choice(words) for _ in range(rng.randrange(4, 16)))
        line = line.capitalize() + ".\r\n"
        out.append(line)
        size += len(line)
    return "".join(out).encode()


def main():
    corpus, sig_dir = sys.argv[1], sys.argv[2]
    target = int(sys.argv[3]) if len(sys.argv) > 3 else 1100
    target <<= 20
    bodies = signatures()
    wild_at = write_sets(sig_dir, bodies)
    pool = text_pool()
    exes = sorted(p for p in (os.path.join("/usr/bin", n) for n in os.listdir("/usr/bin"))
                  if os.path.isfile(p) and not os.path.islink(p)
                  and 100 << 10 <= os.path.getsize(p) <= 20 << 20)
    files = []
    total = 0
    n = 0
    exe_bytes = 0
    while total < target:
        folder = os.path.join(corpus, "D%03d" % (n // 200))
        os.makedirs(folder, exist_ok=True)
        kind = n % 4
        if kind == 3 and exes and exe_bytes < target // 4:
            src = exes[(n // 4) % len(exes)]
            with open(src, "rb") as f:
                data = f.read()
            exe_bytes += len(data)
            name = "X%05d.EXE" % n
        elif kind in (1, 3):
            size = rng.randrange(4 << 10, 4 << 20)
            start = rng.randrange(len(pool) - size) if size < len(pool) else 0
            data = pool[start:start + size]
            name = "T%05d.TXT" % n
        else:
            size = int(rng.expovariate(1 / (1.5 * (1 << 20)))) + 1024
            data = os.urandom(min(size, 16 << 20))
            name = "R%05d.BIN" % n
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        files.append(path)
        total += len(data)
        n += 1
    # Plant one signature in each of a few files, with the wildcard byte changed.
    planted = []
    for k, path in enumerate(rng.sample(files, 24)):
        i = rng.randrange(0, len(bodies), 10) if k % 2 else rng.randrange(len(bodies))
        b = bytearray(bodies[i])
        if i in wild_at:
            b[wild_at[i]] ^= 0x5a  # the wildcard set still finds it; the literal set must not
        with open(path, "r+b") as f:
            size = os.path.getsize(path)
            at = rng.randrange(0, max(1, size - len(b)))
            f.seek(at)
            f.write(bytes(b))
        planted.append("%s %d %s" % (os.path.relpath(path, corpus), i, "wild" if i in wild_at else "lit"))
    carriers = {p.split(" ")[0] for p in planted}
    largest = sorted((p for p in files if os.path.relpath(p, corpus) not in carriers), key=os.path.getsize)[-3:]
    for path in largest:
        i = rng.randrange(len(bodies))
        while i in wild_at:
            i = rng.randrange(len(bodies))
        with open(path, "ab") as f:
            f.write(bodies[i])
        planted.append("%s %d lit" % (os.path.relpath(path, corpus), i))
    with open(os.path.join(sig_dir, "planted.txt"), "w") as f:
        f.write("\n".join(planted) + "\n")
    print("corpus: %d files, %d MB" % (len(files), total >> 20))


if __name__ == "__main__":
    main()
