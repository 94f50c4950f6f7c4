/*
 * Finds archives and programs that begin somewhere inside a stream fed block by block. nextPair
 * runs over the bytes for two that can begin a known kind, and check then has plausibleStart judge
 * the header before an offset is recorded. Judging a start takes the bytes after it, so feed holds
 * back up to kLook bytes at the end of a block and joins them to the next; an empty block marks
 * the end and settles what is held. Blocks must come in stream order, as offsets are counted from
 * the bytes fed so far.
 */
#include "tools/scanner/formats/embedded.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__)
// GCC 12 takes the permutes' own undefined start for a value used uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif

namespace fenru::scanner {

namespace {

// The first two bytes of each kind's start, one bit each.
struct Pair {
  std::uint8_t first, second;
  EmbeddedKind kind;
};
// Entry k owns bit k of the table bytes, so there is room for eight kinds, and Executable must
// stay at index 5, where kExecutableBit expects it.
constexpr Pair kPairs[] = {
    {'P', 'K', EmbeddedKind::Zip},       {'R', 'a', EmbeddedKind::Rar},
    {'7', 'z', EmbeddedKind::SevenZip},  {'M', 'S', EmbeddedKind::Cab},
    {0x60, 0xea, EmbeddedKind::Arj},     {'M', 'Z', EmbeddedKind::Executable},
    {0xef, 0xbe, EmbeddedKind::Nsis},
};
constexpr unsigned kExecutableBit = 5;

// Per byte value, the pairs it can be the first (second) byte of.
struct Tables {
  // A pair matches when first[a] & second[b] is not zero. M begins both MS and MZ and so has bits
  // 3 and 5; followed by Z, which has bit 5 alone, only the executable is left.
  std::array<std::uint8_t, 256> first{}, second{};
  alignas(32) std::uint8_t firstLow[32]{}, firstHigh[32]{}, secondLow[32]{}, secondHigh[32]{};
  // By a byte's bits 0 to 5, and by its bits 2 to 7: the two agree only on the byte itself.
  alignas(64) std::uint8_t firstBits0[64]{}, firstBits2[64]{}, secondBits0[64]{}, secondBits2[64]{};
};

Tables makeTables(bool executables) {
  Tables t;
  for (unsigned k = 0; k < std::size(kPairs); ++k) {
    if (k == kExecutableBit && !executables) continue;
    const auto bit = std::uint8_t(1u << k);
    const auto [a, b, kind] = kPairs[k];
    t.first[a] |= bit;
    t.second[b] |= bit;
    // The AVX2 shuffle looks up within each 16-byte half on its own, so both halves need the same
    // table.
    for (int lane = 0; lane < 32; lane += 16) {
      t.firstLow[lane + (a & 15)] |= bit;
      t.firstHigh[lane + (a >> 4)] |= bit;
      t.secondLow[lane + (b & 15)] |= bit;
      t.secondHigh[lane + (b >> 4)] |= bit;
    }
    t.firstBits0[a & 63] |= bit;
    t.firstBits2[a >> 2] |= bit;
    t.secondBits0[b & 63] |= bit;
    t.secondBits2[b >> 2] |= bit;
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
// Each step classifies both bytes of every pair by their nibbles, 64 pairs at a time.
__attribute__((target("avx2"))) inline __m256i pairs32(const std::uint8_t* p, __m256i fl, __m256i fh,
                                                       __m256i sl, __m256i sh) {
  // The shift works on 16-bit units and drags in bits of the neighbouring byte; masking with 0x0f
  // leaves an index of 0 to 15.
  const __m256i low = _mm256_set1_epi8(0x0f);
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
  const __m256i ca = _mm256_and_si256(_mm256_shuffle_epi8(fl, _mm256_and_si256(a, low)),
                                      _mm256_shuffle_epi8(fh, _mm256_and_si256(_mm256_srli_epi16(a, 4), low)));
  const __m256i cb = _mm256_and_si256(_mm256_shuffle_epi8(sl, _mm256_and_si256(b, low)),
                                      _mm256_shuffle_epi8(sh, _mm256_and_si256(_mm256_srli_epi16(b, 4), low)));
  return _mm256_and_si256(ca, cb);
}

__attribute__((target("avx2"))) std::size_t nextAvx2(const std::uint8_t* p, std::size_t from,
                                                      std::size_t n, const Tables& t) {
  const __m256i fl = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.firstLow));
  const __m256i fh = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.firstHigh));
  const __m256i sl = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.secondLow));
  const __m256i sh = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.secondHigh));
  std::size_t i = from;
  // The loads reach one byte past the 64 positions, at most p[n], which the caller must provide.
  // Fewer than 64 positions are left to the byte loop.
  for (; i + 64 <= n; i += 64) {
    const __m256i x = pairs32(p + i, fl, fh, sl, sh);
    const __m256i y = pairs32(p + i + 32, fl, fh, sl, sh);
    const __m256i any = _mm256_or_si256(x, y);
    if (_mm256_testz_si256(any, any)) continue;
    // Comparing with zero and inverting gives a set bit for each match. The lower half goes first
    // because the earliest position must be returned; when it has none the upper half must, so ctz
    // never sees zero.
    const auto lo = ~std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, _mm256_setzero_si256())));
    if (lo) return i + std::size_t(__builtin_ctz(lo));
    const auto hi = ~std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(y, _mm256_setzero_si256())));
    return i + 32 + std::size_t(__builtin_ctz(hi));
  }
  for (; i < n; ++i)
    if (t.first[p[i]] & t.second[p[i + 1]]) return i;
  return n;
}

// With byte permutes that look up 64 entries by an index's low six bits (which ignore the
// rest), each byte is classified by two lookups and one shift, 64 at a time; the bytes one on
// are had from the two loads by a third permute, not by another load.
__attribute__((target("avx512bw,avx512vbmi"), always_inline)) inline __mmask64 pairs64(
    __m512i a, __m512i b, __m512i f0, __m512i f2, __m512i s0, __m512i s2) {
  // The shift by 2 leaves bits of the neighbouring byte in the top two, which the permute ignores,
  // so no mask is needed.
  const __m512i ca = _mm512_and_si512(_mm512_permutexvar_epi8(a, f0), _mm512_permutexvar_epi8(_mm512_srli_epi16(a, 2), f2));
  const __m512i cb = _mm512_and_si512(_mm512_permutexvar_epi8(b, s0), _mm512_permutexvar_epi8(_mm512_srli_epi16(b, 2), s2));
  return _mm512_test_epi8_mask(ca, cb);
}

__attribute__((target("avx512bw,avx512vbmi"))) std::size_t nextVbmi(const std::uint8_t* p, std::size_t from,
                                                                     std::size_t n, const Tables& t) {
  const __m512i f0 = _mm512_load_si512(t.firstBits0), f2 = _mm512_load_si512(t.firstBits2);
  const __m512i s0 = _mm512_load_si512(t.secondBits0), s2 = _mm512_load_si512(t.secondBits2);
  alignas(64) static constexpr std::uint8_t kOneOn[64] = {
      1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
      23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44,
      45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64};
  const __m512i oneOn = _mm512_load_si512(kOneOn);
  std::size_t i = from;
  if (i + 128 <= n) {
    __m512i a = _mm512_loadu_si512(p + i);
    // Needs the 64 bytes after this step as well, since index 64 in kOneOn takes the first byte of
    // next. That block then becomes a, which saves a load; the loop below takes a last full 64.
    for (; i + 128 <= n; i += 64) {
      const __m512i next = _mm512_loadu_si512(p + i + 64);
      if (const __mmask64 x = pairs64(a, _mm512_permutex2var_epi8(a, oneOn, next), f0, f2, s0, s2))
        return i + std::size_t(__builtin_ctzll(x));
      a = next;
    }
  }
  for (; i + 64 <= n; i += 64) {
    const __m512i a = _mm512_loadu_si512(p + i), b = _mm512_loadu_si512(p + i + 1);
    if (const __mmask64 x = pairs64(a, b, f0, f2, s0, s2)) return i + std::size_t(__builtin_ctzll(x));
  }
  for (; i < n; ++i)
    if (t.first[p[i]] & t.second[p[i + 1]]) return i;
  return n;
}

// Settled once at start-up. The paths differ in speed only: each returns the first match from
// `from` on, or n when there is none.
const int kSimd = __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw") ? 512
                  : __builtin_cpu_supports("avx2")                                            ? 256
                                                                                               : 0;
#endif

std::size_t nextPair(const std::uint8_t* p, std::size_t from, std::size_t n, const Tables& t) {
#if defined(__x86_64__)
  if (kSimd == 512) return nextVbmi(p, from, n, t);
  if (kSimd == 256) return nextAvx2(p, from, n, t);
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
    // Executables and NSIS data end up here, having no archive kind to map to.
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
      // Too few bytes for the fixed header: the signature alone decides, so a start near the end
      // of the stream is not lost.
      if (h.size() < 30) return true;
      const unsigned method = le16(p + 8), nameLength = le16(p + 26);
      return le16(p + 4) < 100 && (method <= 20 || (method >= 93 && method <= 99)) &&
             nameLength >= 1 && nameLength <= 1024;
    }
    case EmbeddedKind::Rar:
      // The lengths are given because the signatures hold a zero byte, at which a plain string
      // would stop.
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
      // Type 2 at byte 10 marks the archive's own header. Members begin with the same two bytes
      // but have another type, so they are not reported as archives of their own.
      return p[0] == 0x60 && p[1] == 0xea && size >= 30 && size <= 2600 && p[4] >= 30 &&
             p[4] <= size && p[10] == 2;
    }
    case EmbeddedKind::Executable: {
      if (!has(h, "MZ")) return false;
      if (h.size() < 0x40) return true;
      const std::uint32_t pe = le32(p + 0x3c);
      // The PE header must lie from 0x40 to 0x1000. If the bytes at hand end before its signature
      // does, the start is accepted without it.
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
      // At offset 4 the header would start at 0, which is the stream itself.
      if (offset <= 4) continue;
      start = offset - 4;
    }
    if (!plausibleStart(kind, {at, avail})) continue;
    // Only a further plausible start sets overflowed_; exactly most_ finds do not count as
    // overflow.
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
  // Each round resumes one past the last match, and avail - i keeps the look-ahead within the
  // buffer.
  for (std::size_t i = 0; (i = nextPair(p, i, n, t)) < n; ++i)
    check(p + i, std::min(avail - i, kLook), base + i);
}

void EmbeddedSearch::feed(std::span<const std::uint8_t> block) {
  if (block.empty()) {  // the end: what was held back is looked at with what there is
    // The last byte has no partner and cannot be a start, but it still counts as look-ahead.
    if (tailSize_ > 1) scan(tail_, tailSize_ - 1, tailSize_, offset_ - tailSize_);
    tailSize_ = 0;
    return;
  }
  // before_ keeps the old tail, since tail_ is overwritten further down.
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
    // Were kLook 100, a tail of 100 and a block of 30 would make 130: 30 starts are checked and
    // 100 bytes wait. The whole block is in joined in this case, as take was all of n, so nothing
    // is left for the steps below.
    if (ready < tailSize_) {  // only when this block is short
      tailSize_ = total - ready;
      std::memmove(tail_, joined + ready, tailSize_);
      return;
    }
  }
  // Starts held from earlier blocks are done by now. The last kLook of this block are kept without
  // being checked, so each start is looked at once.
  if (n > kLook) scan(p, n - kLook, n, base);
  const std::size_t held = std::min(n, kLook);
  std::memcpy(tail_, p + n - held, held);
  tailSize_ = held;
}

}  // namespace fenru::scanner
