/*
 * Reads the headers of a PE file from its first bytes into a PeLayout. parsePe checks the
 * signatures and sizes, fills in alignments and directories, then takes the section table from
 * those bytes or through `more`. It returns nullopt when the headers cannot be read, but a layout
 * with valid false when they can and the entry point or sections are not acceptable. offsetOf
 * works from headerSize and the sections, so both must be filled before parsePe maps the entry
 * point with it.
 */
#include "tools/scanner/pe_layout.h"

#include <algorithm>
#include <cstring>

namespace fenru::scanner {

namespace {

constexpr std::uint64_t kMaxSections = 0xffff;

std::uint32_t le(std::span<const std::uint8_t> b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + std::size_t(i)];
  return v;
}

std::uint64_t alignDown(std::uint64_t v, std::uint64_t a) { return a ? v / a * a : v; }
// Adds one step only for a remainder, which avoids the overflow that v + a - 1 could have. An
// alignment of 0 leaves v as it is.
std::uint64_t alignUp(std::uint64_t v, std::uint64_t a) { return a ? (v / a + (v % a != 0)) * a : v; }

}  // namespace

std::optional<std::uint64_t> PeLayout::offsetOf(std::uint64_t rva) const {
  if (rva < headerSize) return rva;
  // The last section that holds it wins, as with the other scanner.
  for (auto s = sections.rbegin(); s != sections.rend(); ++s)
    if (s->size && rva >= s->rva && rva - s->rva < s->size) return s->offset + (rva - s->rva);
  return std::nullopt;
}

std::optional<PeLayout> parsePe(std::span<const std::uint8_t> b, std::optional<std::uint64_t> fileSize,
                                const ReadAt& more) {
  if (b.size() < 0x40 || b[0] != 'M' || b[1] != 'Z') return std::nullopt;
  const std::size_t pe = le(b, 0x3c, 4);
  // The order matters: b.size() - pe would wrap if pe were larger. The 24 bytes are the signature
  // and the 20-byte file header.
  if (pe > b.size() || b.size() - pe < 24 || std::memcmp(b.data() + pe, "PE\0\0", 4) != 0)
    return std::nullopt;
  const std::size_t count = le(b, pe + 6, 2);
  const std::size_t optSize = le(b, pe + 20, 2);
  const std::size_t opt = pe + 24;
  if (optSize < 20 || b.size() < opt + optSize) return std::nullopt;
  PeLayout l;
  const auto magic = le(b, opt, 2);
  if (magic != 0x10b && magic != 0x20b) return std::nullopt;
  l.plus = magic == 0x20b;
  const std::uint32_t entry = le(b, opt + 16, 4);
  // A header cut short leaves the fields it lacks at 0.
  auto field = [&](std::size_t at) { return at + 4 <= optSize ? le(b, opt + at, 4) : 0; };
  l.sectionAlignment = field(32);
  l.fileAlignment = field(36);
  l.headerSize = alignUp(field(60), l.sectionAlignment);
  l.checksumAt = opt + 64;
  const std::size_t dirCountAt = l.plus ? opt + 108 : opt + 92;
  if (dirCountAt + 4 <= opt + optSize) {
    // Also limited by the room left: a PE32 optional header of 224 bytes has (224 - 92 - 4) / 8 =
    // 16 entries.
    const std::uint64_t dirs = std::min<std::uint64_t>({le(b, dirCountAt, 4), 16, (opt + optSize - dirCountAt - 4) / 8});
    for (std::uint64_t i = 0; i < dirs; ++i)
      l.directories.push_back({le(b, dirCountAt + 4 + 8 * i, 4), le(b, dirCountAt + 8 + 8 * i, 4)});
    l.certificateEntryAt = dirCountAt + 4 + 8 * PeLayout::kCertificates;
  }
  const std::size_t table = opt + optSize;
  if (count > kMaxSections) return std::nullopt;
  std::vector<std::uint8_t> fetched;
  std::span<const std::uint8_t> t;
  if (b.size() >= table + 40 * count) {
    t = b.subspan(table, 40 * count);
  } else {
    fetched.resize(40 * count);
    if (!more || !more(table, fetched)) return std::nullopt;
    t = fetched;
  }
  l.headerEnd = table + 40 * count;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t s = 40 * i;
    PeSection sec{le(t, s + 12, 4), le(t, s + 8, 4), le(t, s + 20, 4), le(t, s + 16, 4)};
    sec.offset = alignDown(sec.rawOffset, l.fileAlignment);
    // With a file alignment of 0x200, a raw size of 0x201 becomes 0x400. A raw size of 0 stays 0,
    // and offsetOf skips such a section.
    sec.size = sec.rawSize ? alignUp(sec.rawSize, l.fileAlignment) : 0;
    if (fileSize) {
      if (sec.offset >= *fileSize) sec.size = 0;
      else sec.size = std::min(sec.size, *fileSize - sec.offset);
    }
    l.sections.push_back(sec);
  }
  // The other scanner takes an address or a size in memory of 2 GB or more for a broken file.
  const bool signBit = std::any_of(l.sections.begin(), l.sections.end(), [](const PeSection& x) {
    return (x.rva | x.virtualSize) & 0x80000000u;
  });
  if (!l.sections.empty() && !signBit)
    if (auto at = l.offsetOf(entry)) {
      l.entryOffset = *at;
      l.valid = true;
    }
  return l;
}

}  // namespace fenru::scanner
