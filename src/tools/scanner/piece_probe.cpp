#include "tools/scanner/piece_probe.h"

#include <atomic>

#if defined(__x86_64__)
#include <immintrin.h>
// The compiler's own intrinsics start some vectors undefined on purpose.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace fenru::scanner {

namespace {

std::size_t probePlain(const PieceTable& t, const std::uint8_t* d, std::size_t from, std::size_t to,
                       std::size_t stride, std::uint32_t* out) {
  std::size_t n = 0;
  for (std::size_t q = from; q < to; q += stride)
    if (t.passes(PieceTable::load(d + q))) [[unlikely]]
      out[n++] = std::uint32_t(q);
  return n;
}

#if defined(__x86_64__)
#define FENRU_WIDE __attribute__((target("avx512f")))

// The 16 pieces at p, p + 4, ..., p + 60: the lanes whose two bits are set. The table is reached
// by one gather, which keeps many of its loads in flight at once: the table is larger than the
// caches nearest the core, and one load at a time waits for each.
FENRU_WIDE inline unsigned passing(const PieceTable& t, const std::uint8_t* p, __m128i shift) {
  const __m512i v = _mm512_loadu_si512(p);
  const __m512i word = _mm512_srl_epi32(_mm512_mullo_epi32(v, _mm512_set1_epi32(int(PieceTable::kWordHash))), shift);
  const __m512i h = _mm512_mullo_epi32(v, _mm512_set1_epi32(int(PieceTable::kBitHash)));
  const __m512i one = _mm512_set1_epi32(1);
  const __m512i bits =
      _mm512_or_si512(_mm512_sllv_epi32(one, _mm512_srli_epi32(h, 27)),
                      _mm512_sllv_epi32(one, _mm512_and_si512(_mm512_srli_epi32(h, 22), _mm512_set1_epi32(31))));
  const __m512i got = _mm512_i32gather_epi32(word, reinterpret_cast<const int*>(t.words.data()), 4);
  const __m512i missing = _mm512_andnot_si512(got, bits);
  return _mm512_testn_epi32_mask(missing, missing);
}

FENRU_WIDE std::size_t probeWide(const PieceTable& t, const std::uint8_t* d, std::size_t from, std::size_t to,
                                 std::size_t stride, std::uint32_t* out) {
  const __m128i shift = _mm_cvtsi32_si128(int(t.shift));
  std::size_t n = 0;
  std::size_t g = from;
  // 64 positions a round: the lanes of one load are every fourth, so stride 2 takes two loads and
  // stride 1 four.
  for (; g + 64 <= to; g += 64)
    for (std::size_t o = 0; o < 4; o += stride) {
      unsigned m = passing(t, d + g + o, shift);
      if (m == 0) [[likely]]
        continue;
      for (; m; m &= m - 1) out[n++] = std::uint32_t(g + o + 4 * unsigned(__builtin_ctz(m)));
    }
  return n + probePlain(t, d, g, to, stride, out + n);
}

bool hasWide() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
}
#endif

std::atomic<bool> wideAllowed{true};

}  // namespace

bool wideProbe() {
#if defined(__x86_64__)
  static const bool wide = hasWide();
  return wide;
#else
  return false;
#endif
}

void setWideProbeForTest(bool wide) { wideAllowed.store(wide); }

std::size_t probePieces(const PieceTable& t, const std::uint8_t* d, std::size_t from, std::size_t to,
                        std::size_t stride, std::uint32_t* out) {
#if defined(__x86_64__)
  if (wideProbe() && wideAllowed.load(std::memory_order_relaxed)) return probeWide(t, d, from, to, stride, out);
#endif
  return probePlain(t, d, from, to, stride, out);
}

}  // namespace fenru::scanner
