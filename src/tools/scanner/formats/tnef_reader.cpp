#include "tools/scanner/formats/tnef_reader.h"

#include <algorithm>
#include <string>
#include <vector>

namespace fenru::scanner {

namespace {

std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

// Attributes of the attachment level.
constexpr std::uint32_t kRenderData = 0x9002, kTitle = 0x8010, kData = 0x800f, kProperties = 0x9005;
// MAPI properties of an attachment.
constexpr std::uint16_t kLongName = 0x3707, kDataObject = 0x3701;
constexpr std::uint16_t kString8 = 0x001e, kUnicode = 0x001f, kBinary = 0x0102, kObject = 0x000d;

struct Attachment {
  std::string title, longName;
  std::span<const std::uint8_t> data, object;
};

std::string text(std::span<const std::uint8_t> v, bool wide) {
  std::string s;
  for (std::size_t i = 0; i + (wide ? 1 : 0) < v.size(); i += wide ? 2 : 1) {
    const unsigned c = wide ? le16(v.data() + i) : v[i];
    if (c == 0) break;
    s += c < 0x80 ? char(c) : '?';
  }
  return s;
}

// A property list: each property's type and id, a name for a named one, then its values; the
// variable-length ones each with its size and padded to four bytes.
void properties(std::span<const std::uint8_t> b, Attachment& a) {
  if (b.size() < 4) return;
  std::size_t at = 4;
  for (std::uint32_t n = std::min<std::uint32_t>(le32(b.data()), 100000); n-- && at + 4 <= b.size();) {
    std::uint16_t type = le16(b.data() + at);
    const std::uint16_t id = le16(b.data() + at + 2);
    at += 4;
    if (id >= 0x8000) {  // named: a GUID, then a number or a name
      if (at + 20 > b.size()) return;
      const std::uint32_t kind = le32(b.data() + at + 16);
      at += 20;
      if (kind == 0) {
        at += 4;
      } else {
        if (at + 4 > b.size()) return;
        const std::uint32_t length = le32(b.data() + at);
        at += 4 + ((std::uint64_t(length) + 3) & ~3ull);
      }
    }
    const bool multiple = type & 0x1000;
    type &= 0x0fff;
    const bool variable = type == kString8 || type == kUnicode || type == kBinary || type == kObject;
    std::uint32_t values = 1;
    if (multiple || variable) {
      if (at + 4 > b.size()) return;
      values = le32(b.data() + at);
      at += 4;
    }
    std::size_t fixed = 0;
    switch (type) {
      case 0x0002: case 0x0003: case 0x0004: case 0x000a: case 0x000b: fixed = 4; break;
      case 0x0005: case 0x0006: case 0x0007: case 0x0014: case 0x0040: fixed = 8; break;
      case 0x0048: fixed = 16; break;
      default: break;
    }
    for (std::uint32_t v = 0; v < values && at <= b.size(); ++v) {
      if (!variable) {
        if (!fixed) return;  // a type not known: its size is not known either
        at += fixed;
        continue;
      }
      if (at + 4 > b.size()) return;
      const std::uint32_t size = le32(b.data() + at);
      at += 4;
      if (size > b.size() - at) return;
      const auto value = b.subspan(at, size);
      if (id == kLongName && (type == kString8 || type == kUnicode)) a.longName = text(value, type == kUnicode);
      if (id == kDataObject && (type == kObject || type == kBinary)) a.object = value;
      at += (std::size_t(size) + 3) & ~std::size_t(3);
    }
  }
}

}  // namespace

void readTnef(std::span<const std::uint8_t> file, PartSink& sink) {
  // The signature and a key, then attributes: the level, an id (its type in the upper half),
  // the length, the data and a checksum (not trusted: a wrong one hides nothing).
  if (file.size() < 6 || le32(file.data()) != 0x223e9f78) return sink.problem("damaged (not a TNEF stream)");
  std::vector<Attachment> attachments;
  std::size_t at = 6;
  while (at + 9 <= file.size()) {
    const std::uint8_t level = file[at];
    const std::uint32_t id = le32(file.data() + at + 1) & 0xffff;
    const std::uint32_t length = le32(file.data() + at + 5);
    at += 9;
    if (length > file.size() - at) {
      sink.problem("damaged (cut short)");
      break;
    }
    const auto data = file.subspan(at, length);
    at += length + 2;
    if (level != 2) continue;
    if (id == kRenderData || attachments.empty()) attachments.emplace_back();
    Attachment& a = attachments.back();
    if (id == kTitle) a.title = text(data, false);
    else if (id == kData) a.data = data;
    else if (id == kProperties) properties(data, a);
  }
  int n = 0;
  for (const Attachment& a : attachments) {
    if (sink.finished()) return;
    ++n;
    const std::string name = !a.longName.empty() ? a.longName : !a.title.empty() ? a.title : "attachment " + std::to_string(n);
    if (!a.data.empty())
      sink.whole(name, a.data);
    else if (a.object.size() > 16)  // an embedded message or object: after the 16 bytes of its kind
      sink.whole(name, a.object.subspan(16));
  }
}

}  // namespace fenru::scanner
