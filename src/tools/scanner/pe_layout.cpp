/*
 * Reads the headers at the start of a PE file and turns the entry point's address into a file
 * offset. parsePe checks each length before le reads there, because le has no bounds check of its
 * own. Sections are gathered first and then searched for the one that holds the entry point; if
 * none does, the layout can still be returned with entryKnown false.
 */
#include "tools/scanner/pe_layout.h"

#include <cstring>

namespace fenru::scanner {

namespace {

std::uint32_t le(std::span<const std::uint8_t> b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + std::size_t(i)];
  return v;
}

}  // namespace

std::optional<PeLayout> parsePe(std::span<const std::uint8_t> b) {
  if (b.size() < 0x40 || b[0] != 'M' || b[1] != 'Z') return std::nullopt;
  const std::size_t pe = le(b, 0x3c, 4);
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
  const std::size_t table = opt + optSize;
  if (count > 96 || b.size() < table + 40 * count) return std::nullopt;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t s = table + 40 * i;
    l.sections.push_back({le(b, s + 12, 4), le(b, s + 8, 4), le(b, s + 20, 4), le(b, s + 16, 4)});
  }
  for (const auto& s : l.sections) {
    const std::uint32_t span = s.virtualSize > s.rawSize ? s.virtualSize : s.rawSize;
    // With entry 0x1200 in a section at rva 0x1000 and rawOffset 0x400, the file offset is 0x600.
    if (entry >= s.rva && entry - s.rva < span) {
      l.entryOffset = std::uint64_t(entry - s.rva) + s.rawOffset;
      l.entryKnown = true;
      break;
    }
  }
  if (!l.entryKnown && (l.sections.empty() || entry < l.sections[0].rva)) {
    l.entryOffset = entry;  // in the headers
    l.entryKnown = true;
  }
  return l;
}

}  // namespace fenru::scanner
