/*
 * Turns the text of a signature database into hash and body signatures. addAvcText cuts the text
 * into lines and hands each to parseAvcLine, which tells hash lines from body lines by their first
 * fields. A body's hex text goes through parseHexBodies, which writes out boundaries and
 * alternatives of mixed lengths as several simpler texts, and parseBody then reads each of those
 * into parts, gaps and choices. One line can therefore become several signatures with the same
 * name. Errors travel up as Result values, and addAvcText records them with file and line and
 * carries on with the next line.
 */
#include "tools/scanner/avc_format.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <map>
#include <vector>

namespace fenru::scanner {

namespace {

// Caps how many bodies one text may turn into. It is tested in expandAlternatives while texts
// multiply, and again in parseHexBodies once the forms with and without boundaries are added up.
constexpr std::size_t kMaxVariants = 256;
// An exact gap of 127 still joins and one of 128 does not. The same bound limits {n} inside
// alternatives, where the gap is written out as n wildcards.
constexpr std::uint32_t kJoiningGap = 128;  // {n} below this keeps a piece whole
constexpr std::uint32_t kMaxShortGap = 32;  // [x-y]

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Adds two gap bounds without wrapping: an open bound stays open, and a sum that reaches
// kUnbounded becomes it. The sum is taken in 64 bits so that the comparison sees its true value.
std::uint32_t addGap(std::uint32_t a, std::uint32_t b) {
  if (a == kUnbounded || b == kUnbounded) return kUnbounded;
  std::uint64_t s = std::uint64_t(a) + b;
  return s >= kUnbounded ? kUnbounded : std::uint32_t(s);
}

std::string at(std::size_t pos) { return " at position " + std::to_string(pos + 1); }

// Reads "n", "x-y", "x-" or "-y". A side left out keeps the default of Gap, the same default '*'
// uses, so "5-" means five bytes or more. "-" alone and a maximum below the minimum are refused.
Result<Gap> parseGap(std::string_view inside, std::size_t pos) {
  auto bad = Error{"bad gap {" + std::string(inside) + "}" + at(pos)};
  auto dash = inside.find('-');
  Gap g;
  if (dash == std::string_view::npos) {
    auto n = decimal(inside);
    if (!n || *n > kMaxBoundedGap) return bad;
    g.min = g.max = std::uint32_t(*n);
    return g;
  }
  auto lo = inside.substr(0, dash), hi = inside.substr(dash + 1);
  if (lo.empty() && hi.empty()) return bad;
  if (!lo.empty()) {
    auto n = decimal(lo);
    if (!n || *n > kMaxBoundedGap) return bad;
    g.min = std::uint32_t(*n);
  }
  if (!hi.empty()) {
    auto n = decimal(hi);
    if (!n) return bad;
    if (*n > kMaxBoundedGap)
      return Error{"gap bound over " + std::to_string(kMaxBoundedGap) + " not supported (use *)" +
                   at(pos)};
    g.max = std::uint32_t(*n);
    if (g.max < g.min) return bad;
  }
  return g;
}

// The alternatives of "(...)" starting at open; close is set to the ')'.
std::vector<std::string_view> alternativesAt(std::string_view hex, std::size_t open,
                                             std::size_t& close) {
  // Taking the first ')' is enough because expandAlternatives has already written out nested
  // groups. If one does get here through parseHexBody, its inner '(' is no hex digit and
  // fixedLengthGroup refuses it.
  close = hex.find(')', open);
  if (close == std::string_view::npos) return {};
  return splitFields(hex.substr(open + 1, close - open - 1), '|');
}

// Sizes here count hex digits, so an even size means whole bytes: "aabb|ccdd" passes, "aa|bbcc"
// and "a?|bb" do not. An empty alternative fails as well.
bool fixedLengthGroup(const std::vector<std::string_view>& alts) {
  for (auto a : alts)
    if (a.empty() || a.size() != alts[0].size() || a.size() % 2 || !hexText(a)) return false;
  return true;
}

// Expects what parseAvcLine has checked: at least three fields, the first being 32, 40 or 64 hex
// digits. That is why any length other than 32 and 40 can be taken as SHA-256. Fields after the
// name must be empty or digits and are not kept.
Result<AvcLine> parseHash(const std::vector<std::string_view>& f) {
  if (f.size() > 5) return Error{"bad hash line (expected Hash:Size:Name)"};
  for (std::size_t i = 3; i < f.size(); ++i)
    if (!f[i].empty() && !allDigits(f[i])) return Error{"bad hash line (expected Hash:Size:Name)"};
  HashSignature h;
  h.kind = f[0].size() == 32   ? HashSignature::Kind::Md5
           : f[0].size() == 40 ? HashSignature::Kind::Sha1
                               : HashSignature::Kind::Sha256;
  h.digest = hexBytes(f[0]);
  // "*" leaves the size unset. Otherwise the caller has already seen that the field is all digits,
  // so decimal fails here only for a number that does not fit 64 bits.
  if (f[1] != "*") {
    h.size = decimal(f[1]);
    if (!h.size) return Error{"bad file size " + std::string(f[1])};
  }
  h.name = std::string(f[2]);
  if (h.name.empty()) return Error{"empty signature name"};
  return AvcLine{std::move(h)};
}

}  // namespace

// Accepts digits alone: no sign, no spaces, not the empty string. A value over 64 bits, such as
// 18446744073709551616, gives nullopt instead of being cut down.
std::optional<std::uint64_t> decimal(std::string_view s) {
  if (!allDigits(s)) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// An odd number of digits passes, so callers that need whole bytes must test the length
// themselves. The empty string does not pass.
bool hexText(std::string_view s) {
  for (char c : s)
    if (hexValue(c) < 0) return false;
  return !s.empty();
}

// Needs text made of hex digits alone, since hexValue gives -1 for anything else. "0d0a" becomes
// 13 and 10; a last digit without a partner is dropped.
std::vector<std::uint8_t> hexBytes(std::string_view s) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2)
    out.push_back(std::uint8_t(hexValue(s[i]) * 16 + hexValue(s[i + 1])));
  return out;
}

// The '\r' matters for files with CR LF line ends, because addAvcText splits at '\n' alone.
std::string_view trimLine(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Keeps empty fields and returns at least one field, so "a::b" gives "a", "" and "b", and "" gives
// one empty field. Callers rely on this when they read the first field without a check.
std::vector<std::string_view> splitFields(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto p = s.find(sep);
    out.push_back(s.substr(0, p));
    if (p == std::string_view::npos) return out;
    s.remove_prefix(p + 1);
  }
}

namespace {

// parseHexBody on a text whose bytes between '<' and '>' came out of alternatives.
Result<Body> parseBody(std::string_view hex, bool anyLength = false) {
  // Reads from left to right: bytes gather in the open part, a gap closes that part, and the gap
  // waits until the next part is closed. Since a body may neither start nor end with a gap,
  // gaps[k] lies between parts[k] and parts[k + 1].
  Body body;
  Part part;
  std::optional<Gap> pendingGap;
  bool pendingShort = false;  // the pending gap is an [x-y]
  // Per part: whether it joins the part before into one piece.
  std::vector<bool> joins;
  // Counts the open part's fully fixed bytes and the bytes of choices that are not negated. This
  // is looser than statics: it only shows that the part has something to compare at all.
  std::size_t partFixed = 0;
  // Per byte of each part: a fixed byte outside any alternatives, which alone counts towards
  // the two fixed bytes a piece needs. Bytes between '<' and '>' came out of alternatives.
  std::vector<std::vector<bool>> statics;
  std::vector<bool> partStatics;
  bool inAlternative = false;
  // Ends the open part and files the gap that stood before it. An empty part is no error, as it
  // occurs when two gaps follow each other and at the end of an empty text.
  auto closePart = [&](std::size_t pos) -> Result<void> {
    if (part.empty()) return {};
    if (partFixed == 0) return Error{"a part without a fixed byte" + at(pos)};
    if (pendingGap) {
      body.gaps.push_back(*pendingGap);
      // A piece stays whole over an [x-y] gap or an exact gap below 128. Thus "aabb{4}cc" is one
      // piece, while "aabb*cc" and "aabb{1-4}cc" are two.
      joins.push_back(pendingShort || (pendingGap->min == pendingGap->max &&
                                       pendingGap->max < kJoiningGap));
    } else {
      joins.push_back(false);
    }
    pendingGap.reset();
    pendingShort = false;
    body.parts.push_back(std::move(part));
    part.clear();
    statics.push_back(std::move(partStatics));
    partStatics.clear();
    partFixed = 0;
    return {};
  };
  // closePart has to run first, because it uses up the gap in front of the part it closes. A gap
  // still pending afterwards has no bytes between it and this one, so the two are added:
  // "aa{2}{3}bb" gets one gap of exactly 5, which still joins by its length.
  auto addGapHere = [&](Gap g, bool isShort, std::size_t pos) -> Result<void> {
    if (auto r = closePart(pos); !r) return r;
    if (body.parts.empty()) return Error{"a gap at the start of the body"};
    if (pendingGap) {
      g = Gap{addGap(pendingGap->min, g.min), addGap(pendingGap->max, g.max)};
      isShort = false;
    }
    pendingGap = g;
    pendingShort = isShort;
    return {};
  };
  // Needs at least one alternative, all of the same length. They are sorted, freed of duplicates
  // and stored end to end, so string k starts at k * length: "(bb|aa|bb)" is stored as aa bb with
  // length 1. The part receives wildcards in their place, which keeps the positions of later bytes
  // right while the choice holds the real test.
  auto addChoice = [&](std::vector<std::vector<std::uint8_t>> alts, bool negate) {
    Choice c;
    // The open part is not in body.parts yet, so the present size is the index it will get. The
    // position within the part must likewise be read before the wildcards are added.
    c.part = std::uint32_t(body.parts.size());
    c.at = std::uint32_t(part.size());
    c.length = std::uint32_t(alts[0].size());
    c.negate = negate;
    std::sort(alts.begin(), alts.end());
    alts.erase(std::unique(alts.begin(), alts.end()), alts.end());
    for (const auto& a : alts) c.strings.insert(c.strings.end(), a.begin(), a.end());
    for (std::uint32_t k = 0; k < c.length; ++k) {
      part.push_back({0, 0});
      partStatics.push_back(false);
    }
    // A negated choice rules out some values but fixes none, so it does not count.
    if (!negate) partFixed += c.length;
    body.choices.push_back(std::move(c));
  };
  std::size_t i = 0;
  while (i < hex.size()) {
    char c = hex[i];
    // The marks stand for no byte. They come from byLength, since both public parsers refuse them
    // in their input.
    if (c == '<' || c == '>') {
      inAlternative = c == '<';
      ++i;
      continue;
    }
    if (c == '*') {
      if (auto r = addGapHere(Gap{}, false, i); !r) return r.error();
      ++i;
      continue;
    }
    if (c == '{' || c == '[') {
      const char closer = c == '{' ? '}' : ']';
      auto close = hex.find(closer, i);
      if (close == std::string_view::npos) return Error{std::string("unclosed ") + c + at(i)};
      auto inside = hex.substr(i + 1, close - i - 1);
      auto g = parseGap(inside, i);
      if (!g) return g.error();
      // Square brackets need both bounds: "[5]", "[5-]" and "[-5]" are refused, "[2-5]" is taken.
      // front() can be read because a '-' has been found by then, so the text is not empty.
      if (c == '[') {
        if (inside.find('-') == std::string_view::npos || g->max == kUnbounded ||
            inside.front() == '-')
          return Error{"bad range [" + std::string(inside) + "]" + at(i)};
        if (g->max > kMaxShortGap)
          return Error{"range [" + std::string(inside) + "] over " +
                       std::to_string(kMaxShortGap) + at(i)};
      }
      if (auto r = addGapHere(*g, c == '[', i); !r) return r.error();
      i = close + 1;
      continue;
    }
    if (c == '(' || c == '!') {
      const bool negate = c == '!';
      const std::size_t open = negate ? i + 1 : i;
      if (negate && (open >= hex.size() || hex[open] != '('))
        return Error{"'!' not followed by '('" + at(i)};
      std::size_t close = 0;
      auto alts = alternativesAt(hex, open, close);
      if (alts.empty()) return Error{"unclosed (" + at(open)};
      const auto inside = hex.substr(open + 1, close - open - 1);
      // The test for negate means "!(W)" and "!(B)" get no special meaning. They go on to
      // fixedLengthGroup and are refused there as not being hex.
      if (!negate && inside == "W") {
        // One byte that is neither a letter nor a digit.
        std::vector<std::vector<std::uint8_t>> word;
        for (int b = 0; b < 256; ++b)
          if (std::isalnum(b)) word.push_back({std::uint8_t(b)});
        // Recorded before addChoice, while part.size() is still the index of the byte that the
        // choice is about to add.
        body.boundaries.push_back({std::uint32_t(body.parts.size()), std::uint32_t(part.size())});
        addChoice(std::move(word), true);
        i = close + 1;
        continue;
      }
      if (!negate && inside == "B") {
        // The bytes the other scanner takes for a word's edge: those before a word, those after
        // one, and inside a body either.
        const std::string_view before = " -./<@_", after = "\n\r \"'-/=>_";
        // Inside a body both sets are joined, 7 and 10 bytes. Space, '-', '/' and '_' are in both,
        // and addChoice removes the repeats, which leaves 13.
        std::string set = open == 0 ? std::string(before)
                          : close + 1 == hex.size() ? std::string(after)
                                                    : std::string(before) + std::string(after);
        std::vector<std::vector<std::uint8_t>> edge;
        for (char b : set) edge.push_back({std::uint8_t(b)});
        body.boundaries.push_back({std::uint32_t(body.parts.size()), std::uint32_t(part.size())});
        addChoice(std::move(edge), false);
        i = close + 1;
        continue;
      }
      // Mixed lengths reach this point when the text was not expanded first, as through
      // parseHexBody. Negated groups are left alone by expandAlternatives, so their errors are
      // reported here too.
      if (!fixedLengthGroup(alts)) {
        if (negate) return Error{"negated alternatives must all be whole bytes of one length" + at(i)};
        return Error{"alternatives of mixed lengths" + at(i)};
      }
      std::vector<std::vector<std::uint8_t>> bytes;
      for (auto a : alts) bytes.push_back(hexBytes(a));
      addChoice(std::move(bytes), negate);
      i = close + 1;
      continue;
    }
    if (c == '|' || c == ')' || c == ']' || c == '}')
      return Error{std::string("unexpected '") + c + "'" + at(i)};
    if (i + 1 >= hex.size()) return Error{"odd number of hex digits" + at(i)};
    char d = hex[i + 1];
    int hi = hexValue(c), lo = hexValue(d);
    BytePattern b;
    // The mask tells which bits count, and the value has zeros elsewhere: "?a" becomes value 0x0a
    // with mask 0x0f, "a?" becomes 0xa0 with mask 0xf0. Half a byte does not count towards
    // partFixed.
    if (c == '?' && d == '?') {
      b = {0, 0};
    } else if (c == '?' && lo >= 0) {
      b = {std::uint8_t(lo), 0x0f};
    } else if (d == '?' && hi >= 0) {
      b = {std::uint8_t(hi << 4), 0xf0};
    } else if (hi >= 0 && lo >= 0) {
      b = {std::uint8_t(hi * 16 + lo), 0xff};
      ++partFixed;
    } else {
      // Points at the digit that is wrong: the first in "g1", the second in "1g" and in "?g".
      std::size_t badAt = hi < 0 && c != '?' ? i : i + 1;
      return Error{std::string("bad hex digit '") + hex[badAt] + "'" + at(badAt)};
    }
    part.push_back(b);
    partStatics.push_back(b.mask == 0xff && !inAlternative);
    i += 2;
  }
  // Must come before closePart, which returns at once for an empty part and would let the trailing
  // gap vanish unnoticed.
  if (pendingGap && part.empty()) return Error{"a gap at the end of the body"};
  if (auto r = closePart(hex.size()); !r) return r.error();
  if (body.parts.empty()) return Error{"empty body"};
  // Every piece between open gaps needs two fixed bytes side by side: anything less would
  // match almost anywhere.
  auto hasPair = [&](std::size_t p) {
    for (std::size_t k = 0; k + 1 < statics[p].size(); ++k)
      if (statics[p][k] && statics[p][k + 1]) return true;
    return false;
  };
  // Walks over pieces, not parts: q moves on while the next part joins, and one pair anywhere in
  // the piece is enough. In the inner loop hasPair(++q) has to stand before pair, because the
  // other way round a pair already found would skip the step and the loop would not end.
  for (std::size_t p = 0; p < body.parts.size();) {
    std::size_t q = p;
    bool pair = hasPair(p);
    while (q + 1 < body.parts.size() && joins[q + 1]) pair = hasPair(++q) || pair;
    if (!pair && !anyLength) return Error{"too short: a piece needs two fixed bytes side by side"};
    p = q + 1;
  }
  return body;
}

bool hasMarks(std::string_view hex) { return hex.find_first_of("<>") != std::string_view::npos; }

}  // namespace

// Reads a text that stands for exactly one body. "(L)" and alternatives of mixed lengths are
// errors here; parseHexBodies handles those.
Result<Body> parseHexBody(std::string_view hex) {
  if (hasMarks(hex)) return Error{"bad hex digit '" + std::string(1, hex[hex.find_first_of("<>")]) + "'"};
  return parseBody(hex);
}

namespace {

Result<std::vector<Body>> expandAlternatives(std::string_view hex, bool anyLength);

bool isBoundary(std::string_view token) { return token == "(B)" || token == "(W)" || token == "(L)"; }

}  // namespace

Result<std::vector<Body>> parseHexBodies(std::string_view hex, bool anyLength) {
  // parseHexBody is called for its error alone, which it is certain to return for a text with
  // marks.
  if (hasMarks(hex)) return parseHexBody(hex).error();
  // A boundary that opens or closes the body also stands on the edge of the data, as no byte:
  // one more form without it, held to that edge. An opening one is not where the offset points.
  const bool opens = hex.size() > 3 && isBoundary(hex.substr(0, 3));
  // With more than three characters the opening and closing boundary cannot be the same or
  // overlap, so both can be cut off. "(B)(B)" leaves nothing between them and is refused below.
  const bool closes = hex.size() > 3 && isBoundary(hex.substr(hex.size() - 3));
  if (!opens && !closes) return expandAlternatives(hex, anyLength);
  // Each opening and closing form: the boundary itself, or nothing on the edge. A line end is
  // spelt out here, so that its bytes are known for boundaries: before a body its LF alone
  // (CR LF ends with the same byte), after one LF or CR LF.
  const auto first = hex.substr(0, 3), last = hex.substr(hex.size() - 3);
  // Every head is combined with every tail. "(B)aabb(L)" has the heads "(B)" and "" and the tails
  // "0a", "0d0a" and "", which makes six texts to expand.
  std::vector<std::string> heads{""}, tails{""};
  if (opens) heads = {first == "(L)" ? "0a" : std::string(first), ""};
  if (closes) tails = last == "(L)" ? std::vector<std::string>{"0a", "0d0a", ""}
                                    : std::vector<std::string>{std::string(last), ""};
  std::string_view middle = hex.substr(opens ? 3 : 0);
  middle.remove_suffix(closes ? 3 : 0);
  if (middle.empty()) return Error{"a boundary alone"};
  std::vector<Body> out;
  for (const auto& head : heads)
    for (const auto& tail : tails) {
      auto bodies = expandAlternatives(head + std::string(middle) + tail, anyLength);
      // One form that does not parse refuses the whole text, including the forms that did.
      if (!bodies) return bodies.error();
      for (auto& b : *bodies) {
        // Each non-empty head is exactly one byte long, so lead is the number of bytes that come
        // before the place the offset points to.
        b.lead = head.empty() ? 0 : 1;
        b.atStart = opens && head.empty();
        b.atEnd = closes && tail.empty();
        // parseBody records (B) and (W) itself, but a line end reaches it as plain "0a" and has to
        // be recorded here. It is the very first byte of the body.
        if (opens && first == "(L)" && !head.empty()) b.boundaries.push_back({0, 0});
        if (closes && last == "(L)" && !tail.empty()) {
          const auto p = std::uint32_t(b.parts.size() - 1);
          const auto n = std::uint32_t(b.parts.back().size());
          // tail.size() / 2 is the number of bytes in the line end. For "0d0a" and a last part of
          // 6 bytes, positions 4 and 5 are recorded.
          for (std::uint32_t k = n - std::uint32_t(tail.size() / 2); k < n; ++k) b.boundaries.push_back({p, k});
        }
        out.push_back(std::move(b));
      }
    }
  // expandAlternatives limits each of its calls by itself, and up to six calls are added together
  // here.
  if (out.size() > kMaxVariants)
    return Error{"more than " + std::to_string(kMaxVariants) + " ways to read the alternatives"};
  return out;
}

namespace {

// The other scanner's limits on alternatives within alternatives.
constexpr int kMaxNesting = 16;
constexpr std::size_t kMaxFlatAlternatives = 4096;

// Where the group opened at `open` closes, counting the groups inside it; npos when it does not.
std::size_t closingParen(std::string_view hex, std::size_t open) {
  // The text at open must be a '('. It raises the depth to 1, and the ')' that brings it back to 0
  // is the partner.
  int depth = 0;
  for (std::size_t i = open; i < hex.size(); ++i) {
    if (hex[i] == '(') ++depth;
    if (hex[i] == ')' && --depth == 0) return i;
  }
  return std::string_view::npos;
}

// The alternatives of a group's inside, with every group inside them spelt out: strings of
// hex digit pairs, "??" and half-byte wildcards only ("{n}" becomes n "??"). An empty
// alternative is dropped, as the other scanner drops it, unless it comes first.
Result<std::vector<std::string>> flatAlternatives(std::string_view inside, int depth, std::size_t pos) {
  // Builds each alternative from left to right in forms, multiplying by the pieces found at each
  // step: "aa(bb|cc)dd" goes from "aa" to "aabb" and "aacc", then to "aabbdd" and "aaccdd". Inner
  // groups are handled by recursion, with depth starting at 1 for the outermost. Errors at any
  // depth carry the position of that outermost group.
  if (depth > kMaxNesting) return Error{"alternatives nested more than " + std::to_string(kMaxNesting) + " deep" + at(pos)};
  std::vector<std::string_view> alts;
  int level = 0;
  std::size_t from = 0;
  // Runs one step past the end so that the last alternative is stored as well, which also means
  // alts[0] exists. A '|' within an inner group does not split: "aa|(bb|cc)dd" gives "aa" and
  // "(bb|cc)dd".
  for (std::size_t i = 0; i <= inside.size(); ++i) {
    if (i < inside.size() && inside[i] == '(') ++level;
    if (i < inside.size() && inside[i] == ')') --level;
    if (i == inside.size() || (inside[i] == '|' && level == 0)) {
      alts.push_back(inside.substr(from, i - from));
      from = i + 1;
    }
  }
  if (alts[0].empty()) return Error{"an empty first alternative" + at(pos)};
  std::vector<std::string> out;
  for (auto a : alts) {
    std::vector<std::string> forms{""};
    for (std::size_t i = 0; i < a.size();) {
      const char c = a[i];
      std::vector<std::string> pieces;
      if (c == '(') {
        const auto close = closingParen(a, i);
        if (close == std::string_view::npos) return Error{"unclosed (" + at(pos)};
        auto sub = a.substr(i + 1, close - i - 1);
        if (sub == "B" || sub == "L" || sub == "W")
          return Error{"a boundary (" + std::string(sub) + ") inside alternatives" + at(pos)};
        auto inner = flatAlternatives(sub, depth + 1, pos);
        if (!inner) return inner.error();
        pieces = std::move(*inner);
        i = close + 1;
      } else if (c == '{') {
        const auto close = a.find('}', i);
        if (close == std::string_view::npos) return Error{"unclosed {" + at(pos)};
        auto n = decimal(a.substr(i + 1, close - i - 1));
        if (!n) return Error{"a ranged gap inside alternatives" + at(pos)};
        if (*n >= kJoiningGap) return Error{"a gap of " + std::to_string(*n) + " bytes inside alternatives" + at(pos)};
        std::string any;
        for (std::uint64_t k = 0; k < *n; ++k) any += "??";
        pieces = {any};
        i = close + 1;
      } else if (c == '*') {
        return Error{"an open gap inside alternatives" + at(pos)};
      } else if (c == '[' || c == '!' || c == ')' || c == '}' || c == ']') {
        return Error{std::string("'") + c + "' inside alternatives" + at(pos)};
      } else {
        if (i + 1 >= a.size()) return Error{"odd number of hex digits in an alternative" + at(pos)};
        const char d = a[i + 1];
        if ((hexValue(c) < 0 && c != '?') || (hexValue(d) < 0 && d != '?'))
          return Error{"bad alternative '" + std::string(a) + "'" + at(pos)};
        pieces = {std::string(a.substr(i, 2))};
        i += 2;
      }
      std::vector<std::string> next;
      for (const auto& f : forms)
        for (const auto& p : pieces) next.push_back(f + p);
      if (next.size() > kMaxFlatAlternatives)
        return Error{"more than " + std::to_string(kMaxFlatAlternatives) + " alternatives" + at(pos)};
      forms = std::move(next);
    }
    // Drops forms that came out empty. So "(aa|)bb" inside a group yields "aabb" but not "bb".
    for (auto& f : forms)
      if (!f.empty()) out.push_back(std::move(f));
    if (out.size() > kMaxFlatAlternatives)
      return Error{"more than " + std::to_string(kMaxFlatAlternatives) + " alternatives" + at(pos)};
  }
  return out;
}

// A group of alternatives the body parser takes as it is: whole bytes, all of one length.
bool fixedLengthText(std::string_view inside) {
  // Splitting at each '|' is right only when no group lies inside, so nested text is turned away
  // first.
  if (inside.find('(') != std::string_view::npos) return false;
  return fixedLengthGroup(splitFields(inside, '|'));
}

// The texts a group of alternatives of mixed lengths stands for: one per length, with those of
// whole bytes as one group of that length and each with wildcards on its own.
std::vector<std::string> byLength(const std::vector<std::string>& flat) {
  // Lengths count hex digits, and the map returns them in rising order after the texts with
  // wildcards. For aa, bb, ccdd and e? the result is "<e?>", "(aa|bb)" and "<ccdd>". Wildcard
  // texts stand alone because a group in parseBody takes hex digits only. The marks keep bytes
  // such as ccdd from counting as the two fixed bytes a piece needs.
  std::map<std::size_t, std::vector<std::string>> whole;
  std::vector<std::string> out;
  for (const auto& a : flat) {
    if (a.find('?') == std::string::npos) whole[a.size()].push_back(a);
    else out.push_back("<" + a + ">");
  }
  for (auto& [length, alts] : whole) {
    std::sort(alts.begin(), alts.end());
    alts.erase(std::unique(alts.begin(), alts.end()), alts.end());
    if (alts.size() == 1) {
      out.push_back("<" + alts[0] + ">");
      continue;
    }
    std::string group = "(";
    for (std::size_t k = 0; k < alts.size(); ++k) group += (k ? "|" : "") + alts[k];
    out.push_back(group + ")");
  }
  return out;
}

Result<std::vector<Body>> expandAlternatives(std::string_view hex, bool anyLength) {
  // pending is a stack of texts that may still hold a group to write out. Each round takes one,
  // replaces its first such group by each text from byLength and puts the results back, or moves
  // the text to done. It ends because what byLength returns needs no further expansion.
  std::vector<std::string> pending{std::string(hex)}, done;
  while (!pending.empty()) {
    auto t = std::move(pending.back());
    pending.pop_back();
    std::size_t open = std::string::npos, close = 0;
    std::vector<std::string> texts;
    for (std::size_t p = t.find('('); p != std::string::npos; p = t.find('(', close + 1)) {
      close = closingParen(t, p);
      if (close == std::string::npos) break;  // unclosed: parseHexBody says so
      const auto inside = std::string_view(t).substr(p + 1, close - p - 1);
      // These stand for one byte whatever their place, so parseBody takes them as they are.
      if (inside == "B" || inside == "W") continue;
      const bool negated = p > 0 && t[p - 1] == '!';
      if (inside.find('(') != std::string_view::npos && negated)
        return Error{"negated alternatives cannot hold alternatives" + at(p)};
      if (negated || fixedLengthText(inside)) continue;
      // A line end is LF or CR LF.
      auto flat = inside == "L" ? Result<std::vector<std::string>>(std::vector<std::string>{"0a", "0d0a"})
                                : flatAlternatives(inside, 1, p);
      if (!flat) return flat.error();
      if (flat->empty()) return Error{"empty alternatives" + at(p)};
      // open and close together bound the piece to replace, so close must keep its value when the
      // loop ends. An open still at npos means nothing was left to expand.
      open = p;
      texts = byLength(*flat);
      break;
    }
    if (open == std::string::npos) {
      done.push_back(std::move(t));
      continue;
    }
    for (const auto& a : texts) pending.push_back(t.substr(0, open) + a + t.substr(close + 1));
    // Each pending text becomes at least one finished text, so the sum can be refused before the
    // work is done.
    if (pending.size() + done.size() > kMaxVariants)
      return Error{"more than " + std::to_string(kMaxVariants) + " ways to read the alternatives"};
  }
  // The stack hands out the last text first, so done is filled backwards. Reversing it gives the
  // bodies in the order byLength listed the texts.
  std::reverse(done.begin(), done.end());
  std::vector<Body> out;
  for (const auto& t : done) {
    auto b = parseBody(t, anyLength);
    if (!b) return b.error();
    out.push_back(std::move(*b));
  }
  return out;
}

}  // namespace

// sig is copied because parseAvcLine uses it again for each variant, while the contents of b are
// moved out.
BodySignature withBody(const BodySignature& sig, Body&& b) {
  BodySignature v = sig;
  v.parts = std::move(b.parts);
  v.gaps = std::move(b.gaps);
  v.choices = std::move(b.choices);
  v.atStart = b.atStart;
  v.atEnd = b.atEnd;
  v.lead = b.lead;
  return v;
}

// There are three ways out besides an error. A known target is returned; 8, 13 and 14 fill
// unsupported and return Any so that the caller can go on checking the line; numbers above 14 set
// skip. unsupported is left untouched otherwise.
Result<TargetType> parseTargetNumber(std::string_view s, std::string& unsupported, bool& skip) {
  auto n = decimal(s);
  if (!n) return Error{"bad target type " + std::string(s)};
  skip = false;
  switch (*n) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 9: case 10: case 11: case 12:
      return TargetType(*n);
    case 8: unsupported = "target 8 (unused)"; break;
    case 13: unsupported = "target 13 (internal)"; break;
    case 14: unsupported = "target 14 (other)"; break;
    default: skip = true; break;  // a target of a later engine
  }
  return TargetType::Any;
}

// The longer prefixes have to be tested first: "SL+" and "SE" would otherwise fall into the branch
// for a plain "S" and fail as a section number. Branches that do not return leave rest at the
// number, for the shared ending. "EP+10,5" gives the entry point with at 10 and spread 5.
Result<OffsetRule> parseOffsetRule(std::string_view s, std::string& unsupported) {
  OffsetRule r;
  if (s == "*") return r;
  std::string_view rest = s;
  auto bad = Error{"bad offset " + std::string(s)};
  if (rest == "VI" || rest.substr(0, 3) == "VI,") {
    // A shift changes nothing: the pairs are matched from their start.
    if (rest.size() > 3 && !decimal(rest.substr(3))) return bad;
    r.kind = OffsetRule::Kind::VersionInfo;
    return r;
  }
  if (rest.substr(0, 1) == "$") {
    unsupported = "macro group";
    return r;
  }
  if (rest.substr(0, 4) == "EOF-") {
    r.kind = OffsetRule::Kind::FromEnd;
    rest.remove_prefix(4);
  } else if (rest.substr(0, 3) == "EP+" || rest.substr(0, 3) == "EP-") {
    r.kind = OffsetRule::Kind::EntryPoint;
    r.back = rest[2] == '-';
    rest.remove_prefix(3);
  } else if (rest.substr(0, 3) == "SL+") {
    r.kind = OffsetRule::Kind::LastSection;
    rest.remove_prefix(3);
  } else if (rest.substr(0, 2) == "SE") {
    // SEx or SEx,shift: the shift lets the start lie that much past the section.
    auto comma = rest.find(',');
    // For "SE3,16" the comma is at 3, so one character is read as section 3, and 16 becomes the
    // spread. The comma cannot lie before position 2, as "SE" fills the first two places.
    auto n = decimal(rest.substr(2, comma == std::string_view::npos ? std::string_view::npos : comma - 2));
    if (!n || *n > 0xffff) return bad;
    r.kind = OffsetRule::Kind::InSection;
    r.section = std::uint32_t(*n);
    if (comma != std::string_view::npos) {
      auto spread = decimal(rest.substr(comma + 1));
      if (!spread) return bad;
      r.spread = *spread;
    }
    return r;
  } else if (rest.substr(0, 1) == "S") {
    auto plus = rest.find('+');
    if (plus == std::string_view::npos) return bad;
    // For "S2+100" this reads "2", and 100 is left for the shared ending. "S+100" gives an empty
    // number and is refused.
    auto n = decimal(rest.substr(1, plus - 1));
    if (!n || *n > 0xffff) return bad;
    r.kind = OffsetRule::Kind::Section;
    r.section = std::uint32_t(*n);
    rest.remove_prefix(plus + 1);
  } else if (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') {
    r.kind = OffsetRule::Kind::FromStart;
  } else {
    return Error{"offset rule " + std::string(s) + " not understood"};
  }
  auto comma = rest.find(',');
  auto first = decimal(rest.substr(0, comma));
  if (!first) return bad;
  r.at = *first;
  if (comma != std::string_view::npos) {
    auto spread = decimal(rest.substr(comma + 1));
    if (!spread) return bad;
    r.spread = *spread;
  }
  if (r.kind == OffsetRule::Kind::FromEnd && r.at > kMaxEndOffset)
    return Error{"offsets more than " + std::to_string(kMaxEndOffset) +
                 " bytes before the end are not supported"};
  return r;
}

// Such offsets are also refused for target 0, which stands for any file: the target must be one of
// the three listed executable kinds.
Result<void> checkOffsetTarget(const OffsetRule& offset, TargetType target) {
  using K = OffsetRule::Kind;
  if (offset.kind != K::EntryPoint && offset.kind != K::Section && offset.kind != K::LastSection &&
      offset.kind != K::InSection && offset.kind != K::VersionInfo)
    return {};
  if (target != TargetType::Executable && target != TargetType::Elf && target != TargetType::MachO)
    return Error{"an entry-point or section offset needs target 1, 6 or 9 (not " +
                 std::to_string(int(target)) + ")"};
  return {};
}

Result<AvcLine> parseAvcLine(std::string_view raw) {
  auto line = trimLine(raw);
  if (line.empty() || line.front() == '#') return AvcLine{Skip{}};
  auto f = splitFields(line, ':');
  // Decided before the fields are counted, because a hash line may have only three while a body
  // line needs four. The first two fields settle it.
  bool hashLike = (f[0].size() == 32 || f[0].size() == 40 || f[0].size() == 64) &&
                  hexText(f[0]) && f.size() >= 3 && (f[1] == "*" || allDigits(f[1]));
  if (hashLike) return parseHash(f);
  if (f.size() < 4)
    return Error{"expected Name:TargetType:Offset:HexSignature or Hash:Size:Name"};
  // Up to two fields may follow the hex text. They must be empty or digits, and their values are
  // not kept.
  if (f.size() > 6) return Error{"too many fields"};
  for (std::size_t i = 4; i < f.size(); ++i)
    if (!f[i].empty() && !allDigits(f[i])) return Error{"too many fields"};
  BodySignature sig;
  sig.name = std::string(f[0]);
  if (sig.name.empty()) return Error{"empty signature name"};
  std::string unsupported;
  bool later = false;
  auto target = parseTargetNumber(f[1], unsupported, later);
  if (!target) return target.error();
  // Leaves before the offset and the body are read, so nothing in them can make such a line an
  // error.
  if (later) return AvcLine{Skip{}};
  sig.target = *target;
  auto offset = parseOffsetRule(f[2], unsupported);
  if (!offset) return offset.error();
  sig.offset = *offset;
  if (auto r = checkOffsetTarget(sig.offset, sig.target); !r) return r.error();
  auto bodies = parseHexBodies(f[3]);
  if (!bodies) return bodies.error();
  // Comes after the body has been parsed, so a malformed line is reported as an error even when
  // its target or offset is unsupported.
  if (!unsupported.empty()) return AvcLine{UnsupportedLine{".ndb " + unsupported}};
  BodyVariants out;
  for (auto& b : *bodies) out.variants.push_back(withBody(sig, std::move(b)));
  // A single body is returned as a plain BodySignature, so BodyVariants holds at least two.
  if (out.variants.size() == 1) return AvcLine{std::move(out.variants[0])};
  return AvcLine{std::move(out)};
}

// Adds to what is already in the set. A line that fails leaves a diagnostic and the rest is still
// read, and the file is counted even if no line gave a signature.
void addAvcText(const std::string& fileName, std::string_view text, SignatureSet& into) {
  int lineNo = 0;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    // The last line may lack its '\n'. A '\n' at the very end does not produce an extra empty
    // line.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    ++lineNo;
    auto parsed = parseAvcLine(line);
    if (!parsed) {
      into.diagnostics.push_back({fileName, lineNo, parsed.error().message});
      continue;
    }
    // Moves the signature out of parsed, which is not read again afterwards. Variants of one line
    // share its file name and line number.
    auto addBody = [&](BodySignature& b) {
      b.file = fileName;
      b.line = lineNo;
      into.bodies.push_back(std::move(b));
    };
    // Blank lines, comments and skipped targets come back as Skip, which matches none of these
    // branches and leaves no trace apart from the line count.
    if (auto* b = std::get_if<BodySignature>(&*parsed)) {
      addBody(*b);
    } else if (auto* v = std::get_if<BodyVariants>(&*parsed)) {
      for (auto& each : v->variants) addBody(each);
    } else if (auto* h = std::get_if<HashSignature>(&*parsed)) {
      if (!into.hashes.add(*h)) into.diagnostics.push_back({fileName, lineNo, "file size too large"});
    } else if (auto* u = std::get_if<UnsupportedLine>(&*parsed)) {
      into.skip(u->kind);
    }
  }
  ++into.databaseFiles;
}

}  // namespace fenru::scanner
