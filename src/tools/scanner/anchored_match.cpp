/*
 * Tells whether a body of masked parts with variable gaps between them fits the data from a
 * permitted start. matchesFrom keeps just the set of positions where the parts so far can end and
 * carries that set forward one part at a time, with partMatchesAt testing a part in place.
 */
#include "tools/scanner/anchored_match.h"

#include <algorithm>
#include <vector>

namespace fenru::scanner {

bool partMatchesAt(const BodySignature& body, std::size_t j, std::span<const std::uint8_t> data,
                   std::size_t at) {
  const auto& part = body.parts[j];
  // Compared by subtraction, because at + part.size() could wrap.
  if (at > data.size() || part.size() > data.size() - at) return false;
  for (std::size_t i = 0; i < part.size(); ++i)
    if ((data[at + i] & part[i].mask) != part[i].value) return false;
  for (const auto& c : body.choices) {
    if (c.part != j) continue;
    bool any = false;
    for (std::size_t s = 0; s + c.length <= c.strings.size() && !any; s += c.length)
      any = std::equal(c.strings.begin() + std::ptrdiff_t(s),
                       c.strings.begin() + std::ptrdiff_t(s + c.length), data.begin() + std::ptrdiff_t(at + c.at));
    // A plain choice fails when none of its strings fits, a negated one when some string does.
    if (any == c.negate) return false;
  }
  return true;
}

bool matchesFrom(const BodySignature& body, std::span<const std::uint8_t> data,
                 std::size_t startMin, std::size_t startMax, bool toEnd) {
  const std::size_t n = data.size();
  // ends[e] != 0: the parts so far can end just before position e.
  std::vector<char> ends(n + 1, 0);
  const auto& first = body.parts[0];
  bool any = false;
  for (std::size_t s = startMin; s <= std::min(startMax, n); ++s)
    if (partMatchesAt(body, 0, data, s)) any = (ends[s + first.size()] = 1);
  for (std::size_t j = 1; j < body.parts.size() && any; ++j) {
    // count[e] = valid ends before position e, to test a window of ends in constant time.
    std::vector<std::uint32_t> count(n + 2, 0);
    for (std::size_t e = 0; e <= n; ++e) count[e + 1] = count[e] + (ends[e] ? 1 : 0);
    const Gap g = body.gaps[j - 1];
    const auto& part = body.parts[j];
    std::vector<char> next(n + 1, 0);
    any = false;
    for (std::size_t s = g.min; s + part.size() <= n; ++s) {
      std::size_t hi = s - g.min;
      std::size_t lo = g.max == kUnbounded || s < g.max ? 0 : s - g.max;
      // For a gap of 2 to 5 and s = 20, the part before must end at 15 to 18: equal counts at 15
      // and 19 mean it does not, and the costlier byte test is spared.
      if (count[hi + 1] == count[lo]) continue;
      if (partMatchesAt(body, j, data, s)) any = (next[s + part.size()] = 1);
    }
    ends.swap(next);
  }
  return any && (!toEnd || ends[n]);
}

}  // namespace fenru::scanner
