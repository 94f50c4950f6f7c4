#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace fenru::scanner {

// The first test of the piece filter: a table of 32-bit words where each piece of 4 bytes sets
// two bits of one word, so that a piece is tried with one load. Kept apart so that the pass over
// the data can take 16 pieces at a time where the processor has the instructions for it.
struct PieceTable {
  std::span<const std::uint32_t> words;  // a power of two of them
  unsigned shift = 32;                   // 32 - log2(words.size())

  static constexpr std::uint32_t kWordHash = 0x9e3779b1u, kBitHash = 0x85ebca77u;
  static std::uint32_t load(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  std::uint32_t word(std::uint32_t piece) const { return (piece * kWordHash) >> shift; }
  static std::uint32_t bits(std::uint32_t piece) {
    const std::uint32_t h = piece * kBitHash;
    return 1u << (h >> 27) | 1u << (h >> 22 & 31);
  }
  bool passes(std::uint32_t piece) const {
    const std::uint32_t b = bits(piece);
    return (words[word(piece)] & b) == b;
  }
};

// Every position q in [from, to) with q % stride == 0 (stride 1, 2 or 4) whose piece d[q..q+3]
// passes the table, written to out (room for (to - from) / stride + 1), in no particular order;
// returns how many. d must hold to + 3 bytes.
std::size_t probePieces(const PieceTable& t, const std::uint8_t* d, std::size_t from, std::size_t to,
                        std::size_t stride, std::uint32_t* out);

// Tests only: false makes probePieces take one piece at a time even where it could take 16.
void setWideProbeForTest(bool wide);
// Whether this processor takes 16 at a time.
bool wideProbe();

}  // namespace fenru::scanner
