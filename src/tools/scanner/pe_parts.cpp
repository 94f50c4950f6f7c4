/*
 * Holds chosen byte ranges of a streamed PE file in memory and answers reads from them. Ranges are
 * registered first, the stream's blocks are then appended to them, and reads by file offset or
 * image address come last. A block that passed before its range was registered is not recovered.
 */
#include "tools/scanner/pe_parts.h"

#include <algorithm>

namespace fenru::scanner {

void PeParts::keepSectionOf(const PeLayout& pe, std::uint64_t rva) {
  if (rva < pe.headerSize) return keep(0, std::min<std::uint64_t>(pe.headerSize, kMaxPart));
  // Searched from the last section back, so where sections overlap the later one in the table
  // wins.
  for (auto s = pe.sections.rbegin(); s != pe.sections.rend(); ++s)
    if (s->size && rva >= s->rva && rva - s->rva < s->size) {
      if (s->size <= kMaxPart) keep(s->offset, s->offset + s->size);
      return;
    }
}

void PeParts::keep(std::uint64_t from, std::uint64_t to) {
  if (to <= from) return;
  for (const auto& p : parts_)
    if (p.from == from && p.to == to) return;
  parts_.push_back({from, to, {}});
}

void PeParts::add(std::uint64_t at, std::span<const std::uint8_t> block) {
  const std::uint64_t end = at + block.size();
  for (auto& p : parts_) {
    // Bytes come in order, so a part grows only at its end.
    const std::uint64_t next = p.from + p.bytes.size();
    // With from 100 and 20 bytes held, next is 120: a block of 30 bytes at 110 gives its bytes
    // from index 10 on, while one at 130 is passed over, since a gap would shift all that follows.
    if (next >= p.to || end <= next || at > next) continue;
    const std::uint64_t upTo = std::min(end, p.to);
    p.bytes.insert(p.bytes.end(), block.begin() + std::ptrdiff_t(next - at), block.begin() + std::ptrdiff_t(upTo - at));
  }
}

std::optional<std::span<const std::uint8_t>> PeParts::at(std::uint64_t offset, std::uint64_t n) const {
  // Compares by subtracting, so a huge offset or n from a damaged file cannot wrap round.
  for (const auto& p : parts_)
    if (offset >= p.from && n <= p.bytes.size() && offset - p.from <= p.bytes.size() - n)
      return std::span<const std::uint8_t>(p.bytes).subspan(std::size_t(offset - p.from), std::size_t(n));
  return std::nullopt;
}

std::optional<std::span<const std::uint8_t>> imageBytes(const PeLayout& pe, const PeParts& parts,
                                                        std::uint64_t rva, std::uint64_t n) {
  const auto offset = pe.offsetOf(rva);
  if (!offset) return std::nullopt;
  return parts.at(*offset, n);
}

}  // namespace fenru::scanner
