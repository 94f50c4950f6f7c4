#include "tools/scanner/formats/embedded.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace fenru::scanner {

namespace {

// The first two bytes of each kind's start, one bit each.
struct Pair {
  std::uint8_t first, second;
  EmbeddedKind kind;
};
constexpr Pair kPairs[] = {
    {'P', 'K', EmbeddedKind::Zip},       {'R', 'a', EmbeddedKind::Rar},
    {'7', 'z', EmbeddedKind::SevenZip},  {'M', 'S', EmbeddedKind::Cab},
    {0x60, 0xea, EmbeddedKind::Arj},     {'M', 'Z', EmbeddedKind::Executable},
    {0xef, 0xbe, EmbeddedKind::Nsis},
};
constexpr unsigned kExecutableBit = 5;

// Per byte value, the pairs it can be the first (second) byte of.
struct Tables {
  std::array<std::uint8_t, 256> first{}, second{};
  alignas(32) std::uint8_t firstLow[32]{}, firstHigh[32]{}, secondLow[32]{}, secondHigh[32]{};
};

Tables makeTables(bool executables) {
  Tables t;
  for (unsigned k = 0; k < std::size(kPairs); ++k) {
    if (k == kExecutableBit && !executables) continue;
    const auto bit = std::uint8_t(1u << k);
    const auto [a, b, kind] = kPairs[k];
    t.first[a] |= bit;
    t.second[b] |= bit;
    for (int lane = 0; lane < 32; lane += 16) {
      t.firstLow[lane + (a & 15)] |= bit;
      t.firstHigh[lane + (a >> 4)] |= bit;
      t.secondLow[lane + (b & 15)] |= bit;
      t.secondHigh[lane + (b >> 4)] |= bit;
    }
  }
  return t;
}

const Tables& tables(bool executables) {
  static const Tables with = makeTables(true), without = makeTables(false);
  return executables ? with : without;
}

std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

bool has(std::span<const std::uint8_t> h, std::string_view s) {
  return h.size() >= s.size() && std::memcmp(h.data(), s.data(), s.size()) == 0;
}

#if defined(__x86_64__)
// Positions i in [0, n) whose pair (p[i], p[i+1]) starts a kind: p[n] must be readable.
// Each 32-byte step classifies both bytes of every pair by their nibbles.
__attribute__((target("avx2"))) std::size_t nextAvx2(const std::uint8_t* p, std::size_t from,
                                                      std::size_t n, const Tables& t) {
  const __m256i low = _mm256_set1_epi8(0x0f);
  const __m256i fl = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.firstLow));
  const __m256i fh = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.firstHigh));
  const __m256i sl = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.secondLow));
  const __m256i sh = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.secondHigh));
  std::size_t i = from;
  for (; i + 32 <= n; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1));
    const __m256i ca = _mm256_and_si256(_mm256_shuffle_epi8(fl, _mm256_and_si256(a, low)),
                                        _mm256_shuffle_epi8(fh, _mm256_and_si256(_mm256_srli_epi16(a, 4), low)));
    const __m256i cb = _mm256_and_si256(_mm256_shuffle_epi8(sl, _mm256_and_si256(b, low)),
                                        _mm256_shuffle_epi8(sh, _mm256_and_si256(_mm256_srli_epi16(b, 4), low)));
    const __m256i both = _mm256_and_si256(ca, cb);
    if (_mm256_testz_si256(both, both)) continue;
    const auto hits = ~std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(both, _mm256_setzero_si256())));
    return i + std::size_t(__builtin_ctz(hits));
  }
  for (; i < n; ++i)
    if (t.first[p[i]] & t.second[p[i + 1]]) return i;
  return n;
}

const bool kAvx2 = __builtin_cpu_supports("avx2");
#endif

std::size_t nextPair(const std::uint8_t* p, std::size_t from, std::size_t n, const Tables& t) {
#if defined(__x86_64__)
  if (kAvx2) return nextAvx2(p, from, n, t);
#endif
  for (std::size_t i = from; i < n; ++i)
    if (t.first[p[i]] & t.second[p[i + 1]]) return i;
  return n;
}

}  // namespace

ItemKind itemKindOf(EmbeddedKind kind) {
  switch (kind) {
    case EmbeddedKind::Zip: return ItemKind::Zip;
    case EmbeddedKind::Rar: return ItemKind::Rar;
    case EmbeddedKind::SevenZip: return ItemKind::SevenZip;
    case EmbeddedKind::Cab: return ItemKind::Cab;
    case EmbeddedKind::Arj: return ItemKind::Arj;
    default: return ItemKind::Plain;
  }
}

std::string embeddedLabel(const EmbeddedPart& part) {
  const char* what = part.kind == EmbeddedKind::Executable ? "executable"
                     : part.kind == EmbeddedKind::Nsis     ? "NSIS data"
                                                           : kindInfo(itemKindOf(part.kind)).name;
  return std::string(what) + " at offset " + std::to_string(part.offset);
}

bool plausibleStart(EmbeddedKind kind, std::span<const std::uint8_t> h) {
  const std::uint8_t* p = h.data();
  switch (kind) {
    case EmbeddedKind::Zip: {
      if (!has(h, "PK\x03\x04")) return false;
      if (h.size() < 30) return true;
      const unsigned method = le16(p + 8), nameLength = le16(p + 26);
      return le16(p + 4) < 100 && (method <= 20 || (method >= 93 && method <= 99)) &&
             nameLength >= 1 && nameLength <= 1024;
    }
    case EmbeddedKind::Rar:
      return has(h, std::string_view("Rar!\x1a\x07\x00", 7)) ||
             has(h, std::string_view("Rar!\x1a\x07\x01\x00", 8));
    case EmbeddedKind::SevenZip:
      return has(h, "7z\xbc\xaf\x27\x1c") && (h.size() < 7 || h[6] == 0);
    case EmbeddedKind::Cab:
      if (!has(h, std::string_view("MSCF\0\0\0\0", 8))) return false;
      return h.size() < 26 || (le32(p + 8) >= 36 && le16(p + 24) == 0x0103);
    case EmbeddedKind::Arj: {
      if (h.size() < 11) return has(h, "\x60\xea");
      const unsigned size = le16(p + 2);
      return p[0] == 0x60 && p[1] == 0xea && size >= 30 && size <= 2600 && p[4] >= 30 &&
             p[4] <= size && p[10] == 2;
    }
    case EmbeddedKind::Executable: {
      if (!has(h, "MZ")) return false;
      if (h.size() < 0x40) return true;
      const std::uint32_t pe = le32(p + 0x3c);
      if (pe < 0x40 || pe > 0x1000) return false;
      return h.size() < pe + 4 || has(h.subspan(pe), std::string_view("PE\0\0", 4));
    }
    case EmbeddedKind::Nsis:
      return has(h, "\xef\xbe\xad\xde") && (h.size() < 16 || has(h.subspan(4), "NullsoftInst"));
  }
  return false;
}

EmbeddedSearch::EmbeddedSearch(bool executables, std::size_t most)
    : executables_(executables), most_(most) {}

void EmbeddedSearch::check(const std::uint8_t* at, std::size_t avail, std::uint64_t offset) {
  if (offset == 0) return;  // the stream itself
  const Tables& t = tables(executables_);
  const std::uint8_t bits = t.first[at[0]] & t.second[at[1]];
  for (unsigned k = 0; k < std::size(kPairs); ++k) {
    if (!(bits >> k & 1)) continue;
    EmbeddedKind kind = kPairs[k].kind;
    // NSIS's header starts four bytes before its signature.
    std::uint64_t start = offset;
    if (kind == EmbeddedKind::Nsis) {
      if (offset <= 4) continue;
      start = offset - 4;
    }
    if (!plausibleStart(kind, {at, avail})) continue;
    if (found_.size() >= most_) {
      overflowed_ = true;
      return;
    }
    found_.push_back({start, kind});
  }
}

// Checks every position of p[0, n) that has `avail` bytes from p on (at least one past n).
void EmbeddedSearch::scan(const std::uint8_t* p, std::size_t n, std::size_t avail, std::uint64_t base) {
  const Tables& t = tables(executables_);
  for (std::size_t i = 0; (i = nextPair(p, i, n, t)) < n; ++i)
    check(p + i, std::min(avail - i, kLook), base + i);
}

void EmbeddedSearch::feed(std::span<const std::uint8_t> block) {
  if (block.empty()) {  // the end: what was held back is looked at with what there is
    if (tailSize_ > 1) scan(tail_, tailSize_ - 1, tailSize_, offset_ - tailSize_);
    tailSize_ = 0;
    return;
  }
  std::memcpy(before_, tail_, tailSize_);
  beforeSize_ = tailSize_;
  const std::uint8_t* p = block.data();
  const std::size_t n = block.size();
  std::uint64_t base = offset_;
  offset_ += n;
  // The starts held back at the end of the last block, with the first bytes of this one.
  if (tailSize_) {
    std::uint8_t joined[kLook * 3];
    const std::size_t take = std::min(n, kLook);
    std::memcpy(joined, tail_, tailSize_);
    std::memcpy(joined + tailSize_, p, take);
    const std::size_t total = tailSize_ + take;
    const std::uint64_t joinedBase = base - tailSize_;
    // Positions with a full look ahead now; if this block is short, the rest wait again.
    const std::size_t ready = total > kLook ? std::min(tailSize_, total - kLook) : 0;
    if (ready) scan(joined, ready, total, joinedBase);
    if (ready < tailSize_) {  // only when this block is short
      tailSize_ = total - ready;
      std::memmove(tail_, joined + ready, tailSize_);
      return;
    }
  }
  if (n > kLook) scan(p, n - kLook, n, base);
  const std::size_t held = std::min(n, kLook);
  std::memcpy(tail_, p + n - held, held);
  tailSize_ = held;
}

}  // namespace fenru::scanner
