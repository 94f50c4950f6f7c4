"""Small files of the formats the scanner opens, built byte by byte where no tool on the machine
writes them: a PE with the sections a packer names, an OLE2 compound file (and a VBA project
in it), a PDF, LHA, RAR 5, a CHM help file, TNEF, BinHex."""

import struct
import zlib

FREE, END, FATSECT = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD


def pe_with_sections(first=b".text", second=b".data"):
    """A small PE with two sections of the names given (a packer's, or ordinary ones)."""
    b = bytearray(0x800)
    b[0:2], b[0x3c:0x40] = b"MZ", struct.pack("<I", 0x80)
    b[0x80:0x84] = b"PE\0\0"
    b[0x84:0x88] = struct.pack("<HH", 0x14C, 2)
    b[0x94:0x96], b[0x98:0x9a], b[0xa8:0xac] = struct.pack("<H", 0xE0), b"\x0b\x01", struct.pack("<I", 0x1000)
    for i, name in enumerate((first, second)):
        b[0x178 + 40 * i:0x178 + 40 * i + 24] = struct.pack("<8sIIII", name, 0x1000, 0x1000 * (i + 1),
                                                             0x200, 0x400 + 0x200 * i)
    return bytes(b)


def ole2(streams):
    """A compound file of {"Storage/Stream": bytes}; streams under 4 KB go in the mini stream."""
    root = {"name": "Root Entry", "kids": {}, "type": 5}
    for path, data in streams.items():
        node = root
        parts = path.split("/")
        for p in parts[:-1]:
            node = node["kids"].setdefault(p, {"name": p, "kids": {}, "type": 1})
        node["kids"][parts[-1]] = {"name": parts[-1], "kids": {}, "type": 2, "data": data}
    entries = []

    def number(node):
        node["id"] = len(entries)
        entries.append(node)
        for k in node["kids"].values():
            number(k)
    number(root)
    for e in entries:  # each storage's children as one sorted chain of right siblings
        kids = sorted(e["kids"].values(), key=lambda n: (len(n["name"]), n["name"].upper()))
        e["child"] = kids[0]["id"] if kids else FREE
        for a, b in zip(kids, kids[1:]):
            a["right"] = b["id"]
    mini, minifat, big = bytearray(), [], []
    for e in entries:
        if e["type"] != 2:
            continue
        d = e["data"]
        if len(d) >= 4096:
            big.append(e)
            continue
        n = (len(d) + 63) // 64
        e["start"] = len(mini) // 64 if d else END
        minifat += [len(minifat) + i + 1 if i < n - 1 else END for i in range(n)]
        mini += d + bytes(n * 64 - len(d))
    sectors, fat = [], []

    def chain(data):
        n = max(1, (len(data) + 511) // 512)
        start = len(sectors)
        for i in range(n):
            sectors.append(data[i * 512:(i + 1) * 512].ljust(512, b"\0"))
            fat.append(start + i + 1 if i < n - 1 else END)
        return start
    root["start"] = chain(bytes(mini)) if mini else END
    root["data"] = bytes(mini)
    for e in big:
        e["start"] = chain(e["data"])
    minifat_bytes = b"".join(struct.pack("<I", x) for x in minifat)
    minifat_start = chain(minifat_bytes) if minifat else END
    entry = lambda name, kind, left, right, child, start, size: struct.pack(
        "<64sHBBIII16sIQQIII", name, len(name), kind, 1, left, right, child, bytes(16), 0, 0, 0, start, size, 0)
    directory = bytearray()
    for e in entries:
        name = e["name"].encode("utf-16-le") + b"\0\0"
        storage = e["type"] == 1
        directory += entry(name, e["type"], FREE, e.get("right", FREE), e["child"],
                           0 if storage else e.get("start", END), 0 if storage else len(e.get("data", b"")))
    while len(directory) % 512:
        directory += entry(b"", 0, FREE, FREE, FREE, 0, 0)
    dir_start = chain(bytes(directory))
    nfat = 1
    while len(fat) + nfat > nfat * 128:
        nfat += 1
    fat_start = len(sectors)
    fat += [FATSECT] * nfat
    sectors += [b""] * nfat
    fat_bytes = b"".join(struct.pack("<I", x) for x in fat).ljust(nfat * 512, b"\xff")
    for i in range(nfat):
        sectors[fat_start + i] = fat_bytes[i * 512:(i + 1) * 512]
    difat = [fat_start + i for i in range(nfat)] + [FREE] * (109 - nfat)
    header = (b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + bytes(16) + struct.pack("<HHHHH", 0x3E, 3, 0xFFFE, 9, 6)
              + bytes(6) + struct.pack("<IIIIIIIII", 0, nfat, dir_start, 0, 4096, minifat_start,
                                         (len(minifat_bytes) + 511) // 512 if minifat else 0, END, 0)
              + b"".join(struct.pack("<I", x) for x in difat))
    return header + b"".join(sectors)


def vba_compress(data):
    """A compressed container of literal tokens only."""
    out = bytearray(b"\x01")
    for at in range(0, len(data), 3600):
        chunk = data[at:at + 3600]
        body = b"".join(b"\x00" + chunk[i:i + 8] for i in range(0, len(chunk), 8))
        out += struct.pack("<H", 0xB000 | (len(body) + 2 - 3)) + body
    return bytes(out)


def vba_project(modules, storage="Macros"):
    """The streams of a VBA project holding {module name: source} (a Word document's)."""
    rec = lambda i, d: struct.pack("<HI", i, len(d)) + d
    d = rec(1, struct.pack("<I", 1)) + rec(2, struct.pack("<I", 0x409)) + rec(0x14, struct.pack("<I", 0x409))
    d += rec(3, struct.pack("<H", 1252)) + rec(4, b"Project") + rec(5, b"") + rec(0x40, b"")
    d += rec(6, b"") + rec(0x3D, b"") + rec(7, struct.pack("<I", 0)) + rec(8, struct.pack("<I", 0))
    d += struct.pack("<HIIH", 9, 4, 1, 0) + rec(0xC, b"") + rec(0x3C, b"")
    d += rec(0xF, struct.pack("<H", len(modules))) + rec(0x13, struct.pack("<H", 0xFFFF))
    for name in modules:
        n, w = name.encode(), name.encode("utf-16-le")
        d += rec(0x19, n) + rec(0x47, w) + rec(0x1A, n) + rec(0x32, w) + rec(0x1C, b"") + rec(0x48, b"")
        d += rec(0x31, struct.pack("<I", 0)) + rec(0x1E, struct.pack("<I", 0))
        d += rec(0x2C, struct.pack("<H", 0xFFFF)) + rec(0x21, b"") + rec(0x2B, b"")
    d += rec(0x10, b"")
    streams = {storage + "/VBA/dir": vba_compress(d),
               storage + "/VBA/_VBA_PROJECT": b"\xcc\x61\xff\xff\x00\x00\x00",
               storage + "/PROJECT": ("ID=\"{00000000-0000-0000-0000-000000000000}\"\r\n"
                                      + "".join("Module=%s\r\n" % m for m in modules)
                                      + "Name=\"Project\"\r\n").encode()}
    for name, src in modules.items():
        streams[storage + "/VBA/" + name] = vba_compress(src.encode())
    return streams


def ole10native(name, data):
    """An embedded object's stream as a packager writes it."""
    path = b"C:\\" + name.encode()
    body = (struct.pack("<H", 2) + name.encode() + b"\0" + path + b"\0" + struct.pack("<I", 0x30000)
            + struct.pack("<I", len(path) + 1) + path + b"\0" + struct.pack("<I", len(data)) + data)
    return struct.pack("<I", len(body)) + body


def pdf(objects):
    """A PDF of the objects (bytes, numbered from 1) with a cross-reference table."""
    out = b"%PDF-1.4\n"
    at = []
    for i, o in enumerate(objects, start=1):
        at.append(len(out))
        out += b"%d 0 obj\n" % i + o + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1) + b"".join(b"%010d 00000 n \n" % a for a in at)
    return out + b"trailer\n<< /Root 1 0 R /Size %d >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)


def pdf_stream(data, extra=b""):
    return b"<< /Length %d %s >>\nstream\n" % (len(data), extra) + data + b"\nendstream"


def pdf_with(inline, embedded, name):
    """A page whose content stream (Flate) holds `inline`, and `embedded` as an attached file."""
    return pdf([b"<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(%s) 5 0 R] >> >> >>" % name.encode(),
                b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
                pdf_stream(zlib.compress(b"BT /F1 12 Tf (" + inline + b") Tj ET"), b"/Filter /FlateDecode"),
                b"<< /Type /Filespec /F (%s) /EF << /F 6 0 R >> >>" % name.encode(),
                pdf_stream(zlib.compress(embedded), b"/Type /EmbeddedFile /Filter /FlateDecode")])


def crc16(data):
    """The CRC-16 LHA keeps of a member (reflected, polynomial 0xA001)."""
    c = 0
    for b in data:
        c ^= b
        for _ in range(8):
            c = (c >> 1) ^ 0xA001 if c & 1 else c >> 1
    return c


def lha(name, data):
    """A level-0 LHA archive of one member, stored (-lh0-)."""
    n = name.encode()
    rest = (b"-lh0-" + struct.pack("<IIIBBB", len(data), len(data), 0x5A210000, 0x20, 0, len(n)) + n
            + struct.pack("<H", crc16(data)))
    return bytes([len(rest), sum(rest) & 0xFF]) + rest + data + b"\0"


def vint(v):
    out = bytearray()
    while True:
        out.append((v & 0x7F) | (0x80 if v > 0x7F else 0))
        v >>= 7
        if not v:
            return bytes(out)


def rar5(name, data):
    """A RAR 5 archive of one member, stored."""
    def header(body, data_size=None):
        flags = 0x02 if data_size is not None else 0
        fields = body[:1] + vint(flags) + (vint(data_size) if data_size is not None else b"") + body[1:]
        block = vint(len(fields)) + fields
        return struct.pack("<I", zlib.crc32(block)) + block
    main = header(vint(1) + vint(0))
    n = name.encode()
    file_fields = (vint(0x04) + vint(len(data)) + vint(0x20) + struct.pack("<I", zlib.crc32(data))
                   + vint(0) + vint(0) + vint(len(n)) + n)
    member = header(vint(2) + file_fields, len(data)) + data
    end = header(vint(5) + vint(0))
    return b"Rar!\x1a\x07\x01\x00" + main + member + end


def tnef(name, data):
    """A TNEF stream (winmail.dat) with one attachment."""
    out = bytearray(b"\x78\x9f\x3e\x22\x01\x00")
    def attribute(level, ident, d):
        out.extend(bytes([level]) + struct.pack("<II", ident, len(d)) + d + struct.pack("<H", sum(d) & 0xFFFF))
    attribute(1, 0x00089006, b"\x00\x00\x01\x00")
    attribute(2, 0x00069002, bytes(14))
    attribute(2, 0x00018010, name.encode() + b"\0")
    attribute(2, 0x0006800F, data)
    return bytes(out)


def binhex(name, data):
    """A BinHex 4.0 text of one file."""
    def crc(b):
        c = 0
        for byte in b + b"\0\0":
            for i in range(7, -1, -1):
                top = c & 0x8000
                c = ((c << 1) | (byte >> i & 1)) & 0xFFFF
                if top:
                    c ^= 0x1021
        return struct.pack(">H", c)
    n = name.encode()
    head = bytes([len(n)]) + n + b"\0" + b"APPLFENR" + b"\0\0" + struct.pack(">II", len(data), 0)
    plain = head + crc(head) + data + crc(data) + crc(b"")
    runs = bytearray()
    i = 0
    while i < len(plain):
        j = i
        while j < len(plain) and plain[j] == plain[i] and j - i < 255:
            j += 1
        if plain[i] == 0x90:
            runs += b"\x90\x00"
            j = i + 1
        elif j - i >= 4:
            runs += bytes([plain[i], 0x90, j - i])
        else:
            runs += plain[i:j]
        i = j
    alphabet = b"!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr"
    bits, acc, text = 0, 0, bytearray()
    for b in runs:
        acc, bits = (acc << 8) | b, bits + 8
        while bits >= 6:
            bits -= 6
            text.append(alphabet[(acc >> bits) & 63])
    if bits:
        text.append(alphabet[(acc << (6 - bits)) & 63])
    lines = b"\r\n".join(bytes(text[i:i + 64]) for i in range(0, len(text), 64))
    return b"(This file must be converted with BinHex 4.0)\r\n:" + lines + b":\r\n"


def encint(v):
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.append(0x80 | (v & 0x7F))
        v >>= 7
    return bytes(reversed(out))


def chm(files):
    """A compiled help file holding {"/name": bytes}, every file stored as it is (section 0)."""
    def uuid(text):  # as the format stores a GUID: the first three fields little-endian
        a, b, c, d, e = text.split("-")
        return struct.pack("<IHH", int(a, 16), int(b, 16), int(c, 16)) + bytes.fromhex(d + e)
    entries, content = bytearray(), bytearray()
    for name in sorted(files):
        n = name.encode()
        entries += encint(len(n)) + n + encint(0) + encint(len(content)) + encint(len(files[name]))
        content += files[name]
    chunk = bytearray(b"PMGL" + struct.pack("<IIii", 0, 0, -1, -1)) + entries
    free = 0x1000 - len(chunk) - 2
    chunk += bytes(free) + struct.pack("<H", len(files))
    chunk[4:8] = struct.pack("<I", free)
    itsp = (b"ITSP" + struct.pack("<iiiIiiiiiiIi", 1, 0x54, 0x0A, 0x1000, 2, 1, -1, 0, 0, -1, 1, 0x409)
            + uuid("5D02926A-212E-11D0-9DF9-00A0C922E6EC") + struct.pack("<Iiii", 0x54, -1, -1, -1))
    directory = itsp + bytes(chunk)
    sec0_at = 0x60
    dir_at = sec0_at + 0x18
    content_at = dir_at + len(directory)
    total = content_at + len(content)
    head = (b"ITSF" + struct.pack("<iiiII", 3, 0x60, 1, 0, 0x409) + uuid("7C01FD10-7BAA-11D0-9E0C-00A0C922E6EC")
            + uuid("7C01FD11-7BAA-11D0-9E0C-00A0C922E6EC")
            + struct.pack("<QQQQQ", sec0_at, 0x18, dir_at, len(directory), content_at))
    sec0 = struct.pack("<IIQII", 0x01FE, 0, total, 0, 0)
    return head + sec0 + directory + bytes(content)
