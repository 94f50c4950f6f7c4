/*
 * Builds, stores and reloads the tables with which many masked byte patterns are searched for at
 * once. anchor picks the run a part is known by, and build must get that position with the same
 * stride. build sorts the pieces, then fills the bit table and the hash slots that lead to them.
 * write and read must keep the same field order; read also checks every index a scan follows, and
 * after it returns false the filter is partly overwritten and must not be scanned.
 */
#include "tools/scanner/piece_filter.h"

#include <algorithm>
#include <bit>

#include "tools/scanner/byte_codec.h"

namespace fenru::scanner {

namespace {

// How often a byte is met in files: runs of these would pass the filter all over a file.
unsigned commonness(std::uint8_t b) {
  // Only the relation between these weights counts: anchor adds them up and takes the lowest sum.
  if (b == 0x00) return 16;
  if (b == 0xff || b == 0x20) return 8;
  if (b == '\n' || b == '\r' || b == '\t') return 6;
  if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) return 3;
  return 1;
}

template <class T>
void writeArray(ByteWriter& w, const std::vector<T>& v) {
  // The elements go out as they lie in memory, so they read back only with the same byte order and
  // struct layout.
  w.u64(v.size());
  w.bytes({reinterpret_cast<const std::uint8_t*>(v.data()), v.size() * sizeof(T)});
}

template <class T>
bool readArray(ByteReader& r, std::vector<T>& v) {
  const auto n = r.u64();
  const auto bytes = r.bytes();
  // The count is held against the byte length first, so that a huge one cannot wrap in the
  // multiplication and match.
  if (!r.ok() || n > bytes.size() || bytes.size() != n * sizeof(T)) return false;
  v.resize(n);
  if (n) std::memcpy(v.data(), bytes.data(), bytes.size());
  return true;
}

}  // namespace

std::optional<std::uint32_t> PieceFilter::anchor(const Part& part, std::size_t stride) {
  // Stride 4 needs 7 fixed bytes: they hold pieces at 4 successive offsets, so one of them starts
  // at a probed position wherever the part lies.
  const std::size_t want = kPiece + stride - 1;
  std::optional<std::uint32_t> best;
  unsigned bestScore = ~0u;
  std::size_t run = 0;
  for (std::size_t i = 0; i < part.size(); ++i) {
    run = part[i].mask == 0xff ? run + 1 : 0;
    if (run < want) continue;
    const std::size_t from = i + 1 - want;
    unsigned score = 0;
    // A byte equal to the one before costs 4 more: "aaaa" scores 24 and "abcd" 12, so varied runs
    // win. On a tie the earliest run stays.
    for (std::size_t k = from; k <= i; ++k)
      score += commonness(part[k].value) + (k > from && part[k].value == part[k - 1].value ? 4 : 0);
    if (score < bestScore) {
      bestScore = score;
      best = std::uint32_t(from);
    }
  }
  return best;
}

PieceFilter PieceFilter::build(std::span<const Pattern> patterns, std::size_t stride) {
  PieceFilter f;
  f.stride_ = std::uint32_t(stride);
  f.probeAt_.reserve(patterns.size() + 1);
  f.entries_.reserve(patterns.size() * stride);
  for (const auto& p : patterns) {
    const auto local = std::uint32_t(f.ids_.size());
    // The top bit carries the exact flag, so ids must be below 0x80000000.
    f.ids_.push_back(p.id | (p.exact ? kExact : 0));
    f.probeAt_.push_back(std::uint32_t(f.probes_.size()));
    for (auto b : *p.part) f.probes_.push_back(b.value);
    for (auto b : *p.part) f.probes_.push_back(b.mask);
    f.longest_ = std::max(f.longest_, p.part->size());
    // Reads kPiece + stride - 1 bytes from p.at without a check; a position from anchor guarantees
    // them.
    for (std::uint32_t k = 0; k < stride; ++k) {
      std::uint8_t piece[kPiece];
      for (std::size_t i = 0; i < kPiece; ++i) piece[i] = (*p.part)[p.at + k + i].value;
      f.entries_.push_back({load(piece), local, p.at + k});
    }
  }
  f.probeAt_.push_back(std::uint32_t(f.probes_.size()));
  // Equal pieces become neighbours, so one slot pointing at the first of them reaches all.
  std::stable_sort(f.entries_.begin(), f.entries_.end(),
                   [](const Entry& a, const Entry& b) { return a.piece < b.piece; });
  // About 48 bits per piece, so that a piece not in the set rarely finds both its bits set; past
  // 8 MB the table would leave the caches, and the bits per piece go down instead.
  const std::size_t want = std::bit_ceil(std::max<std::size_t>(f.entries_.size() * 48, 1u << 16));
  // 10,000 entries want 480,000 bits, rounded up to 2^19: that makes 2^14 words and a shift of 18.
  const unsigned bits = std::min(26u, unsigned(std::countr_zero(want)));
  f.words_.assign((std::size_t(1) << bits) / 32, 0);
  f.wordShift_ = 32 - (bits - 5);
  std::size_t distinct = 0;
  for (std::size_t i = 0; i < f.entries_.size(); ++i)
    distinct += i == 0 || f.entries_[i].piece != f.entries_[i - 1].piece;
  // Always more slots than distinct pieces, so an empty one remains to end a look-up: 100 pieces
  // ask for 151 and get 256.
  const std::size_t slots = std::bit_ceil(std::max<std::size_t>(distinct * 3 / 2 + 1, 16));
  f.slots_.assign(slots, Slot{});
  f.slotShift_ = 64 - unsigned(std::countr_zero(slots));
  const PieceTable t = f.table();
  for (std::size_t i = 0; i < f.entries_.size(); ++i) {
    const std::uint32_t v = f.entries_[i].piece;
    f.words_[t.word(v)] |= PieceTable::bits(v);
    if (i && f.entries_[i - 1].piece == v) continue;
    std::size_t s = f.slotOf(v);
    while (f.slots_[s].first != kNone) s = (s + 1) & (slots - 1);
    f.slots_[s] = {v, std::uint32_t(i)};
  }
  return f;
}

bool PieceFilter::idsBelow(std::size_t n) const {
  return std::all_of(ids_.begin(), ids_.end(), [n](std::uint32_t id) { return (id & ~kExact) < n; });
}

void PieceFilter::write(ByteWriter& w) const {
  w.u32(stride_);
  w.u32(wordShift_);
  w.u32(slotShift_);
  w.u64(longest_);
  writeArray(w, words_);
  writeArray(w, slots_);
  writeArray(w, entries_);
  writeArray(w, ids_);
  writeArray(w, probeAt_);
  writeArray(w, probes_);
}

bool PieceFilter::read(ByteReader& r) {
  stride_ = r.u32();
  wordShift_ = r.u32();
  slotShift_ = r.u32();
  longest_ = std::size_t(r.u64());
  if (!readArray(r, words_) || !readArray(r, slots_) || !readArray(r, entries_) || !readArray(r, ids_) ||
      !readArray(r, probeAt_) || !readArray(r, probes_))
    return false;
  if (stride_ != 1 && stride_ != 2 && stride_ != 4) return false;  // what the probe takes
  // scan returns at once without ids, so the remaining tables need no check.
  if (ids_.empty()) return entries_.empty() && probes_.empty();
  // Everything a scan follows must stay inside the tables.
  if (wordShift_ < 11 || wordShift_ > 21 || words_.size() != std::size_t(1) << (32 - wordShift_)) return false;
  // A look-up shifts its hash by this and indexes with the result, so the size must match the
  // shift exactly.
  if (slotShift_ < 32 || slotShift_ > 60 || slots_.size() != std::size_t(1) << (64 - slotShift_))
    return false;
  if (probeAt_.size() != ids_.size() + 1 || probeAt_[0] != 0 || probeAt_.back() != probes_.size())
    return false;
  // Each pattern holds as many masks as values, hence the even length; half of it is the pattern's
  // length.
  for (std::size_t i = 0; i + 1 < probeAt_.size(); ++i) {
    const auto n = probeAt_[i + 1] - probeAt_[i];
    if (probeAt_[i + 1] < probeAt_[i] || n % 2 || n / 2 > longest_) return false;
  }
  bool free = false;
  for (const auto& s : slots_) {
    if (s.first == kNone) free = true;
    else if (s.first >= entries_.size() || entries_[s.first].piece != s.piece) return false;
  }
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const auto& e = entries_[i];
    // confirm stops at the first different piece, so entries out of order would be missed.
    if (e.pattern >= ids_.size() || (i && entries_[i - 1].piece > e.piece)) return false;
    const auto n = (probeAt_[e.pattern + 1] - probeAt_[e.pattern]) / 2;
    // Testing e.at > n first keeps the unsigned subtraction from wrapping.
    if (e.at > n || n - e.at < kPiece) return false;
  }
  return free;  // a full table would never end a look-up
}

}  // namespace fenru::scanner
