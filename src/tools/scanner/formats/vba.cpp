/*
 * Decompresses VBA containers and reads the module list from a decompressed "dir" stream.
 * Decompression appends chunk by chunk to the caller's buffer, and copies reach back only within
 * the current chunk. The list is built from records of id, size and data, where later records fill
 * in the module most recently begun.
 */
#include "tools/scanner/formats/vba.h"

namespace fenru::scanner {

namespace {

std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

constexpr std::size_t kChunk = 4096;

}  // namespace

std::string vbaDecompress(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                          const std::function<bool(std::size_t)>& allow) {
  if (in.empty() || in[0] != 1) return "not a compressed container";
  std::size_t pos = 1;
  while (pos + 2 <= in.size()) {
    const std::uint16_t header = le16(in.data() + pos);
    // The low 12 bits hold the chunk's size, header included, less 3; pos is still at the header
    // here.
    const std::size_t chunkEnd = std::min(in.size(), pos + (header & 0x0fff) + 3);
    pos += 2;
    if (((header >> 12) & 7) != 3) return "bad chunk signature";
    // A refusal returns "" just as a full read does, so the caller has to remember that it
    // refused. A whole chunk is asked for even if less comes out.
    if (!allow(kChunk)) return "";
    const std::size_t start = out.size();
    if (!(header & 0x8000)) {  // stored as it is
      const std::size_t n = std::min(kChunk, in.size() - pos);
      out.insert(out.end(), in.begin() + std::ptrdiff_t(pos), in.begin() + std::ptrdiff_t(pos + n));
      pos += n;
      continue;
    }
    while (pos < chunkEnd) {
      const std::uint8_t flags = in[pos++];
      for (int bit = 0; bit < 8 && pos < chunkEnd; ++bit) {
        if (!(flags >> bit & 1)) {
          if (out.size() - start >= kChunk) return "chunk too long";
          out.push_back(in[pos++]);
          continue;
        }
        if (pos + 2 > chunkEnd) return "cut short";
        const std::uint16_t token = le16(in.data() + pos);
        pos += 2;
        const std::size_t done = out.size() - start;
        // The split between offset and length depends on how much the chunk already holds. With 17
        // bytes done, bits is 5, so token 0x0800 means length 0 + 3 = 3 and offset 1 + 1 = 2.
        unsigned bits = 4;
        while (bits < 12 && (std::size_t(1) << bits) < done) ++bits;
        const unsigned length = (token & (0xffffu >> bits)) + 3;
        const std::size_t offset = (token >> (16 - bits)) + 1;
        if (offset > done) return "copy before the chunk";
        if (done + length > kChunk) return "chunk too long";
        // Copied byte by byte because source and target may overlap: offset 1 repeats the last
        // byte length times.
        for (unsigned i = 0; i < length; ++i) out.push_back(out[out.size() - offset]);
      }
    }
  }
  return "";
}

std::vector<VbaModule> vbaModules(std::span<const std::uint8_t> dir) {
  std::vector<VbaModule> modules;
  std::size_t pos = 0;
  auto text = [&](std::size_t at, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(dir.data() + at), n);
  };
  while (pos + 6 <= dir.size()) {
    const std::uint16_t id = le16(dir.data() + pos);
    std::uint32_t size = le32(dir.data() + pos + 2);
    if (id == 0x0009) size = 6;  // the project's version: its size field does not count
    pos += 6;
    // Checked after the size is corrected, so each case below can read size bytes at pos.
    if (size > dir.size() - pos) break;
    switch (id) {
      case 0x0019: modules.push_back({text(pos, size), "", 0}); break;
      case 0x001a:
        if (!modules.empty()) modules.back().stream = text(pos, size);
        break;
      case 0x0031:
        if (!modules.empty() && size == 4) modules.back().offset = le32(dir.data() + pos);
        break;
      default: break;
    }
    pos += size;
    if (id == 0x0010) break;  // the end of the project
  }
  // A module that never got a stream name cannot be located, so it is left out.
  std::erase_if(modules, [](const VbaModule& m) { return m.stream.empty(); });
  return modules;
}

}  // namespace fenru::scanner
