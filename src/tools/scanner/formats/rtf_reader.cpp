#include "tools/scanner/formats/rtf_reader.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/scanner/formats/ole2_reader.h"

namespace fenru::scanner {

namespace {

std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An OLE 1 object as an RTF document keeps it: version, format, then its class, topic and item
// names and its native data, each with its length first. The class and the data, or nothing.
struct Ole1 {
  std::string type;
  std::span<const std::uint8_t> native;  // from its length on
};
std::optional<Ole1> ole1(std::span<const std::uint8_t> b) {
  std::size_t at = 8;
  Ole1 o;
  for (int field = 0; field < 3; ++field) {
    if (at + 4 > b.size()) return std::nullopt;
    const std::uint32_t n = le32(b.data() + at);
    at += 4;
    if (n > b.size() - at) return std::nullopt;
    if (field == 0) o.type.assign(reinterpret_cast<const char*>(b.data() + at), n ? n - 1 : 0);
    at += n;
  }
  if (at + 4 > b.size() || le32(b.data() + at) > b.size() - at - 4) return std::nullopt;
  o.native = b.subspan(at, 4 + le32(b.data() + at));
  return o;
}

}  // namespace

void readRtf(std::span<const std::uint8_t> file, PartSink& sink) {
  const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
  int objects = 0;
  for (std::size_t at = text.find("\\objdata"); at != std::string_view::npos && !sink.finished();
       at = text.find("\\objdata", at + 8)) {
    // Hex digits to the end of the group, with whatever white space between them.
    std::vector<std::uint8_t> data;
    int high = -1;
    for (std::size_t i = at + 8; i < text.size() && text[i] != '}'; ++i) {
      const int v = hexValue(text[i]);
      if (v < 0) continue;
      if (high < 0) {
        high = v;
      } else {
        data.push_back(std::uint8_t(high << 4 | v));
        high = -1;
      }
    }
    const std::string label = "object " + std::to_string(++objects);
    const auto o = ole1(data);
    if (!o) {
      sink.whole(label, data);
      continue;
    }
    const std::span<const std::uint8_t> native = o->native.subspan(4);
    if (o->type == "Package") {
      const NativeObject packaged = nativeObject(o->native);
      if (!packaged.name.empty()) {
        sink.whole(label + " (" + packaged.name + ")", packaged.data);
        continue;
      }
    }
    sink.whole(label + " (" + (o->type.empty() ? "object" : o->type) + ")", native);
  }
}

}  // namespace fenru::scanner
