#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "tools/scanner/piece_probe.h"
#include "tools/scanner/signature.h"

namespace fenru::scanner {

class ByteReader;
class ByteWriter;

// Finds the parts that hold a run of fixed bytes, hundreds of thousands of them, at a cost per
// byte that hardly grows with their number. Each part is known by `stride` pieces of kPiece
// bytes that follow one another in its rarest run of kPiece + stride - 1 fixed bytes; the data
// is looked at only every stride-th byte, where one of those pieces must then lie. A piece is
// first tried against a table of bits (two bits per piece, in one word: piece_probe.h), then
// looked up in a hash set of the pieces, and a part found so is confirmed whole, byte by byte
// under its masks, around the hit.
class PieceFilter {
 public:
  static constexpr std::size_t kPiece = 4;

  // Where in the part the run it is known by starts; nullopt when it has none that long.
  static std::optional<std::uint32_t> anchor(const Part& part, std::size_t stride);

  struct Pattern {
    std::uint32_t id = 0;  // reported on a hit
    const Part* part = nullptr;
    std::uint32_t at = 0;  // anchor(*part, stride)
    bool exact = false;    // its masks over-approximate it (choices): the hit is to be checked again
  };
  static PieceFilter build(std::span<const Pattern> patterns, std::size_t stride);

  bool empty() const { return ids_.empty(); }
  std::size_t size() const { return ids_.size(); }
  // Whether every id it reports is below n.
  bool idsBelow(std::size_t n) const;
  // The longest part: a hit spans at most this many bytes.
  std::size_t longest() const { return longest_; }

  // Every part that lies wholly inside data, starts before startBefore and ends after endAfter
  // (all relative to data): onHit(id, start, end, exact), in no particular order.
  template <class OnHit>
  void scan(std::span<const std::uint8_t> data, std::size_t startBefore, std::size_t endAfter,
            OnHit&& onHit) const;

  void write(ByteWriter& w) const;
  bool read(ByteReader& r);

 private:
  struct Slot {
    std::uint32_t piece = 0;
    std::uint32_t first = kNone;  // into entries_
  };
  struct Entry {
    std::uint32_t piece = 0;
    std::uint32_t pattern = 0;  // into ids_
    std::uint32_t at = 0;       // where the piece lies in the part
  };
  static constexpr std::uint32_t kNone = 0xffffffffu;
  static constexpr std::uint32_t kExact = 0x80000000u;  // in ids_

  // Positions probed at once: the candidates of one round fit on the stack.
  static constexpr std::size_t kRound = 4096;
  static std::uint32_t load(const std::uint8_t* p) { return PieceTable::load(p); }
  PieceTable table() const { return {words_, wordShift_}; }
  std::size_t slotOf(std::uint32_t v) const { return std::size_t((v * 0xff51afd7ed558ccdull) >> slotShift_); }
  template <class OnHit>
  void confirm(std::span<const std::uint8_t> data, std::size_t q, std::uint32_t piece,
               std::size_t startBefore, std::size_t endAfter, OnHit& onHit) const;

  std::vector<std::uint32_t> words_;
  unsigned wordShift_ = 32;
  std::vector<Slot> slots_;  // open addressing, a power of two
  unsigned slotShift_ = 64;
  std::vector<Entry> entries_;       // by piece
  std::vector<std::uint32_t> ids_;   // per pattern: its id, kExact set when it needs the check
  std::vector<std::uint32_t> probeAt_;  // per pattern, one extra: its values, then its masks
  std::vector<std::uint8_t> probes_;
  std::size_t longest_ = 0;
  std::uint32_t stride_ = 1;
};

template <class OnHit>
void PieceFilter::confirm(std::span<const std::uint8_t> data, std::size_t q, std::uint32_t piece,
                          std::size_t startBefore, std::size_t endAfter, OnHit& onHit) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t s = slotOf(piece);; s = (s + 1) & mask) {
    const Slot& slot = slots_[s];
    if (slot.first == kNone) return;
    if (slot.piece != piece) continue;
    for (std::size_t e = slot.first; e < entries_.size() && entries_[e].piece == piece; ++e) {
      const Entry& en = entries_[e];
      if (q < en.at) continue;
      const std::size_t start = q - en.at;
      const std::uint32_t from = probeAt_[en.pattern], length = (probeAt_[en.pattern + 1] - from) / 2;
      const std::size_t end = start + length;
      if (start >= startBefore || end <= endAfter || end > data.size()) continue;
      const std::uint8_t* value = probes_.data() + from;
      const std::uint8_t* masks = value + length;
      const std::uint8_t* d = data.data() + start;
      std::uint32_t i = 0;
      while (i < length && (d[i] & masks[i]) == value[i]) ++i;
      if (i == length) onHit(ids_[en.pattern] & ~kExact, start, end, (ids_[en.pattern] & kExact) != 0);
    }
    return;
  }
}

template <class OnHit>
void PieceFilter::scan(std::span<const std::uint8_t> data, std::size_t startBefore, std::size_t endAfter,
                       OnHit&& onHit) const {
  if (ids_.empty() || data.size() < kPiece) return;
  const PieceTable t = table();
  const std::size_t positions = data.size() - kPiece + 1;
  std::uint32_t passed[kRound];
  for (std::size_t from = 0; from < positions; from += kRound) {
    const std::size_t n = probePieces(t, data.data(), from, std::min(positions, from + kRound), stride_, passed);
    for (std::size_t i = 0; i < n; ++i)
      confirm(data, passed[i], load(data.data() + passed[i]), startBefore, endAfter, onHit);
  }
}

}  // namespace fenru::scanner
