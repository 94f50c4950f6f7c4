#include "tools/scanner/formats/file_kind.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

namespace fenru::scanner {

namespace {

bool startsWith(std::span<const std::uint8_t> b, std::string_view s, std::size_t at = 0) {
  return b.size() >= at + s.size() && std::memcmp(b.data() + at, s.data(), s.size()) == 0;
}

bool mailHeaderLine(std::span<const std::uint8_t> head) {
  static const char* kHeaders[] = {
      "return-path", "received", "from", "to", "subject", "date", "message-id", "mime-version",
      "delivered-to", "reply-to", "x-mailer", "content-type", "cc", "sender", "dkim-signature",
      "x-original-to", "envelope-to", "x-sender", "x-receiver"};
  std::string name;
  std::size_t i = 0;
  for (; i < head.size() && i < 32; ++i) {
    char c = char(head[i]);
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) break;
    name += char(std::tolower(static_cast<unsigned char>(c)));
  }
  bool known = false;
  for (const char* h : kHeaders) known = known || name == h;
  if (!known) return false;
  // A comment may stand between the name and its colon: "Content-Type (x):".
  while (i < head.size() && head[i] == ' ') ++i;
  if (i < head.size() && head[i] == '(') {
    std::size_t close = i;
    while (close < head.size() && close < i + 200 && head[close] != ')' && head[close] != '\n') ++close;
    if (close >= head.size() || head[close] != ')') return false;
    i = close + 1;
    while (i < head.size() && head[i] == ' ') ++i;
  }
  return i < head.size() && head[i] == ':';
}

// An old (pre-POSIX) tar header holds no magic; its checksum tells it.
bool oldTarHeader(std::span<const std::uint8_t> h) {
  if (h.size() < 512 || h[0] == 0) return false;
  unsigned stored = 0;
  int digits = 0;
  for (std::size_t i = 148; i < 156; ++i) {
    if (h[i] >= '0' && h[i] <= '7') {
      stored = stored * 8 + unsigned(h[i] - '0');
      ++digits;
    } else if (h[i] != ' ' && h[i] != 0) {
      return false;
    } else if (digits) {
      break;
    }
  }
  if (!digits) return false;
  unsigned sum = 0;
  for (std::size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
  return sum == stored;
}

bool lhaHeader(std::span<const std::uint8_t> h) {
  if (h.size() < 22 || h[2] != '-' || h[3] != 'l' || h[6] != '-') return false;
  const bool lh = h[4] == 'h' && (std::isdigit(h[5]) || h[5] == 'd');
  const bool lz = h[4] == 'z' && (h[5] == 's' || h[5] == '4' || h[5] == '5');
  return (lh || lz) && h[20] <= 3;
}

// The old binary cpio header: its magic is two bytes, so its file type is asked too.
bool binaryCpio(std::span<const std::uint8_t> h) {
  if (h.size() < 26) return false;
  const bool little = h[0] == 0xc7 && h[1] == 0x71;
  const bool big = h[0] == 0x71 && h[1] == 0xc7;
  if (!little && !big) return false;
  auto at = [&](std::size_t i) { return little ? unsigned(h[i] | h[i + 1] << 8) : unsigned(h[i] << 8 | h[i + 1]); };
  const unsigned type = at(6) & 0170000, nameSize = at(20);
  const bool known = type == 0100000 || type == 0040000 || type == 0120000 || type == 0060000 ||
                     type == 0020000 || type == 0010000 || type == 0140000;
  return known && nameSize >= 1 && nameSize <= 4096 &&
         (h.size() < 26 + nameSize || h[26 + nameSize - 1] == 0);
}

std::uint32_t crc32(std::span<const std::uint8_t> b) {
  std::uint32_t c = 0xffffffff;
  for (auto byte : b) {
    c ^= byte;
    for (int i = 0; i < 8; ++i) c = c >> 1 ^ (0xedb88320 & (0 - (c & 1)));
  }
  return ~c;
}

// An ARJ main header, its checksum right: its magic is two bytes.
bool arjHeader(std::span<const std::uint8_t> h) {
  if (h.size() < 34 || h[0] != 0x60 || h[1] != 0xea) return false;
  const unsigned size = h[2] | h[3] << 8;
  if (size < 30 || size > 2600 || h[4] < 30 || h[4] > size || h[10] != 2 || h.size() < 8 + size) return false;
  const std::uint32_t stored = h[4 + size] | h[5 + size] << 8 | h[6 + size] << 16 | std::uint32_t(h[7 + size]) << 24;
  return crc32(h.subspan(4, size)) == stored;
}

// A compress (.Z) stream: its header says a code width of 9 to 16 bits, and its first codes are
// ones a compressor can write (a literal first, then none past the next free entry). Three
// bytes of magic are few for data that is often random.
bool compressStream(std::span<const std::uint8_t> h) {
  if (h.size() < 3 + 9 || h[0] != 0x1f || h[1] != 0x9d || (h[2] & 0x60) || (h[2] & 0x1f) < 9 || (h[2] & 0x1f) > 16)
    return false;
  const bool block = h[2] & 0x80;
  unsigned next = block ? 257 : 256;
  for (unsigned k = 0; k < 8; ++k) {  // the first eight codes are 9 bits wide, low bits first
    const std::size_t bit = 3 * 8 + k * 9;
    const unsigned code = (h[bit / 8] | h[bit / 8 + 1] << 8) >> (bit % 8) & 0x1ff;
    if (k == 0 ? code >= 256 : code > next) return false;
    if (block && code == 256) return true;  // cleared: the table starts again
    if (k > 0) ++next;
  }
  return true;
}

bool uuBegin(std::span<const std::uint8_t> h) {
  if (!startsWith(h, "begin ") || h.size() < 11) return false;
  for (std::size_t i = 6; i < 9; ++i)
    if (h[i] < '0' || h[i] > '7') return false;
  return h[9] == ' ';
}

// "%PDF-" anywhere in the head: every file that is none of the others is asked.
bool pdfMark(std::span<const std::uint8_t> h) {
  const std::uint8_t* p = h.data();
  const std::uint8_t* const end = p + h.size();
  while (end - p >= 5 && (p = static_cast<const std::uint8_t*>(std::memchr(p, '%', std::size_t(end - p) - 4)))) {
    if (p[1] == 'P' && p[2] == 'D' && p[3] == 'F' && p[4] == '-') return true;
    ++p;
  }
  return false;
}

// The kinds told by their first bytes, by the first byte: every file is asked, so no more is
// compared than its first byte calls for.
ItemKind byFirstBytes(std::span<const std::uint8_t> h) {
  auto is = [&](std::string_view s, std::size_t at = 0) { return startsWith(h, s, at); };
  switch (h[0]) {
    case 'P':
      if (is("PK\x03\x04") || is("PK\x05\x06") || is("PK\x07\x08PK\x03\x04") || is("PK00PK\x03\x04"))
        return ItemKind::Zip;
      break;
    case 0x1f:
      // Two-byte magics, with what their next bytes must be: deflate and no flag unknown; a
      // code width and codes a compressor writes.
      if (is("\x1f\x8b") && h.size() > 3 && h[2] == 8 && (h[3] & 0xe0) == 0) return ItemKind::Gzip;
      if (compressStream(h)) return ItemKind::Compress;
      break;
    case 'B':
      if (is("BZh") && h.size() > 3 && h[3] >= '1' && h[3] <= '9') return ItemKind::Bzip2;
      break;
    case 0xfd:
      if (is(std::string_view("\xfd" "7zXZ\0", 6))) return ItemKind::Xz;
      break;
    case '(':  // 0x28
      if (is("\x28\xb5\x2f\xfd")) return ItemKind::Zstd;
      if (is("(This file must be converted with BinHex")) return ItemKind::BinHex;
      break;
    case 0x04:
    case 0x02:
      if (is("\x04\x22\x4d\x18") || is("\x02\x21\x4c\x18")) return ItemKind::Lz4;
      break;
    case 'L':
      if (is("LZIP")) return ItemKind::Lzip;
      break;
    case '7':
      if (is("7z\xbc\xaf\x27\x1c")) return ItemKind::SevenZip;
      break;
    case 'R':
      if (is("Rar!\x1a\x07")) return ItemKind::Rar;
      break;
    case 'M':
      if (is(std::string_view("MSCF\0\0\0\0", 8))) return ItemKind::Cab;
      break;
    case 'I':
      if (is("ITSF")) return ItemKind::Chm;
      break;
    case 0xd0:
      if (is("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1")) return ItemKind::Ole2;
      break;
    case 'S':
      if (is("SZDD\x88\xf0\x27\x33")) return ItemKind::Szdd;
      break;
    case 'K':
      if (is("KWAJ\x88\xf0\x27\xd1")) return ItemKind::Kwaj;
      break;
    case 'x':  // 0x78
      if (is("\x78\x9f\x3e\x22")) return ItemKind::Tnef;
      if (is("xar!")) return ItemKind::Xar;
      break;
    case '{':
      if (is("{\\rtf")) return ItemKind::Rtf;
      break;
    case 0xed:
      if (is("\xed\xab\xee\xdb")) return ItemKind::Rpm;
      break;
    case '!':
      if (is("!<arch>\n")) return ItemKind::Ar;
      break;
    case '0':
      if (is("070707") || is("070701") || is("070702")) return ItemKind::Cpio;
      break;
    case 0xc7:
    case 0x71:
      if (binaryCpio(h)) return ItemKind::Cpio;
      break;
    case 0x60:
      if (arjHeader(h)) return ItemKind::Arj;
      break;
    default: break;
  }
  return ItemKind::Plain;
}

}  // namespace

const KindInfo& kindInfo(ItemKind kind) {
  using G = KindGroup;
  static const KindInfo kInfo[] = {
      {"plain", G::None, false},
      {"ZIP", G::Archive, true},
      {"TAR", G::Archive, true},
      {"7Z", G::Archive, true},
      {"RAR", G::Archive, true},
      {"CAB", G::Archive, true},
      {"ISO 9660", G::Archive, true},
      {"CPIO", G::Archive, true},
      {"LHA", G::Archive, true},
      {"XAR", G::Archive, true},
      {"AR", G::Archive, true},
      {"RPM", G::Archive, true},
      {"GZIP", G::Compressed, true},
      {"BZIP2", G::Compressed, true},
      {"XZ", G::Compressed, true},
      {"ZSTD", G::Compressed, true},
      {"LZ4", G::Compressed, true},
      {"LZIP", G::Compressed, true},
      {"COMPRESS", G::Compressed, true},
      {"mailbox", G::Mailbox, false},
      {"mail message", G::Message, false},
      {"OLE2", G::Document, false},
      {"PDF", G::Document, false},
      {"RTF", G::Document, false},
      {"CHM", G::Archive, false},
      {"SZDD", G::Compressed, false},
      {"KWAJ", G::Compressed, false},
      {"TNEF", G::Archive, false},
      {"BINHEX", G::Compressed, false},
      {"UUENCODED", G::Compressed, false},
      {"ARJ", G::Archive, false},
      {"SIS", G::Archive, false},
  };
  static_assert(std::size(kInfo) == std::size_t(ItemKind::Sis) + 1);
  return kInfo[std::size_t(kind)];
}

ItemKind detectKind(std::span<const std::uint8_t> h) {
  if (h.empty()) return ItemKind::Plain;
  if (const ItemKind k = byFirstBytes(h); k != ItemKind::Plain) return k;
  // A Symbian installer: its third UID, after one of the second's.
  if (startsWith(h, "\x19\x04\x00\x10", 8) &&
      (startsWith(h, "\x12\x3a\x00\x10", 4) || startsWith(h, std::string_view("\x6d\x00\x00\x10", 4), 4)))
    return ItemKind::Sis;
  if (lhaHeader(h)) return ItemKind::Lha;
  if (startsWith(h, "ustar", 257) || oldTarHeader(h)) return ItemKind::Tar;
  if (startsWith(h, "CD001", 32769)) return ItemKind::Iso9660;
  if (pdfMark(h.first(std::min<std::size_t>(h.size(), 1024)))) return ItemKind::Pdf;
  if (uuBegin(h)) return ItemKind::UuEncoded;
  if (startsWith(h, "From ")) return ItemKind::Mailbox;
  if (mailHeaderLine(h)) return ItemKind::Message;
  return ItemKind::Plain;
}

}  // namespace fenru::scanner
