#include "tools/scanner/avc_format.h"

#include <charconv>
#include <vector>

namespace fenru::scanner {

namespace {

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

bool allHex(std::string_view s) {
  for (char c : s)
    if (hexValue(c) < 0) return false;
  return !s.empty();
}

std::optional<std::uint64_t> toNumber(std::string_view s) {
  if (!allDigits(s)) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

std::uint32_t addGap(std::uint32_t a, std::uint32_t b) {
  if (a == kUnbounded || b == kUnbounded) return kUnbounded;
  std::uint64_t s = std::uint64_t(a) + b;
  return s >= kUnbounded ? kUnbounded : std::uint32_t(s);
}

std::string at(std::size_t pos) { return " at position " + std::to_string(pos + 1); }

Result<Gap> parseGap(std::string_view inside, std::size_t pos) {
  auto bad = Error{"bad gap {" + std::string(inside) + "}" + at(pos)};
  auto dash = inside.find('-');
  Gap g;
  if (dash == std::string_view::npos) {
    auto n = toNumber(inside);
    if (!n || *n > kMaxBoundedGap) return bad;
    g.min = g.max = std::uint32_t(*n);
    return g;
  }
  auto lo = inside.substr(0, dash), hi = inside.substr(dash + 1);
  if (lo.empty() && hi.empty()) return bad;
  if (!lo.empty()) {
    auto n = toNumber(lo);
    if (!n || *n > kMaxBoundedGap) return bad;
    g.min = std::uint32_t(*n);
  }
  if (!hi.empty()) {
    auto n = toNumber(hi);
    if (!n) return bad;
    if (*n > kMaxBoundedGap)
      return Error{"gap bound over " + std::to_string(kMaxBoundedGap) + " not supported (use *)" +
                   at(pos)};
    g.max = std::uint32_t(*n);
    if (g.max < g.min) return bad;
  }
  return g;
}

Result<OffsetRule> parseOffset(std::string_view s) {
  OffsetRule r;
  if (s == "*") return r;
  std::string_view rest = s;
  if (rest.substr(0, 4) == "EOF-") {
    r.kind = OffsetRule::Kind::FromEnd;
    rest.remove_prefix(4);
  } else if (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') {
    r.kind = OffsetRule::Kind::FromStart;
  } else {
    return Error{"offset rule " + std::string(s) +
                 " not supported (use * or a number or EOF-number)"};
  }
  auto comma = rest.find(',');
  auto first = toNumber(rest.substr(0, comma));
  if (!first) return Error{"bad offset " + std::string(s)};
  r.at = *first;
  if (comma != std::string_view::npos) {
    auto spread = toNumber(rest.substr(comma + 1));
    if (!spread) return Error{"bad offset " + std::string(s)};
    r.spread = *spread;
  }
  if (r.kind == OffsetRule::Kind::FromEnd && r.at > kMaxEndOffset)
    return Error{"offsets more than " + std::to_string(kMaxEndOffset) +
                 " bytes before the end are not supported"};
  return r;
}

Result<TargetType> parseTarget(std::string_view s) {
  auto n = toNumber(s);
  if (!n) return Error{"bad target type " + std::string(s)};
  switch (*n) {
    case 0: return TargetType::Any;
    case 1: return TargetType::Executable;
    case 6: return TargetType::Elf;
    default: return Error{"target type " + std::string(s) + " not supported (only 0 1 6)"};
  }
}

bool levelsOk(const std::vector<std::string_view>& fields, std::size_t from) {
  for (std::size_t i = from; i < fields.size(); ++i)
    if (!fields[i].empty() && !allDigits(fields[i])) return false;
  return true;
}

Result<AvcLine> parseHash(const std::vector<std::string_view>& f) {
  if (f.size() > 5 || !levelsOk(f, 3)) return Error{"bad hash line (expected Hash:Size:Name)"};
  HashSignature h;
  h.kind = f[0].size() == 32 ? HashSignature::Kind::Md5 : HashSignature::Kind::Sha256;
  for (std::size_t i = 0; i < f[0].size(); i += 2)
    h.digest.push_back(std::uint8_t(hexValue(f[0][i]) * 16 + hexValue(f[0][i + 1])));
  if (f[1] != "*") {
    h.size = toNumber(f[1]);
    if (!h.size) return Error{"bad file size " + std::string(f[1])};
  }
  h.name = std::string(f[2]);
  if (h.name.empty()) return Error{"empty signature name"};
  return AvcLine{std::move(h)};
}

}  // namespace

Result<Body> parseHexBody(std::string_view hex) {
  Body body;
  Part part;
  std::optional<Gap> pendingGap;
  bool partHasFixed = false;
  auto closePart = [&](std::size_t pos) -> Result<void> {
    if (part.empty()) return {};
    if (!partHasFixed) return Error{"a part without a fixed byte" + at(pos)};
    if (pendingGap) body.gaps.push_back(*pendingGap);
    pendingGap.reset();
    body.parts.push_back(std::move(part));
    part.clear();
    partHasFixed = false;
    return {};
  };
  auto addGapHere = [&](Gap g, std::size_t pos) -> Result<void> {
    if (auto r = closePart(pos); !r) return r;
    if (body.parts.empty()) return Error{"a gap at the start of the body"};
    if (pendingGap)
      g = Gap{addGap(pendingGap->min, g.min), addGap(pendingGap->max, g.max)};
    pendingGap = g;
    return {};
  };
  std::size_t i = 0;
  while (i < hex.size()) {
    char c = hex[i];
    if (c == '*') {
      if (auto r = addGapHere(Gap{}, i); !r) return r.error();
      ++i;
      continue;
    }
    if (c == '{') {
      auto close = hex.find('}', i);
      if (close == std::string_view::npos) return Error{"unclosed {" + at(i)};
      auto g = parseGap(hex.substr(i + 1, close - i - 1), i);
      if (!g) return g.error();
      if (auto r = addGapHere(*g, i); !r) return r.error();
      i = close + 1;
      continue;
    }
    if (c == '(' || c == '[' || c == '!' || c == '|')
      return Error{std::string("alternatives and ranges ('") + c + "') not supported" + at(i)};
    if (i + 1 >= hex.size()) return Error{"odd number of hex digits" + at(i)};
    char d = hex[i + 1];
    int hi = hexValue(c), lo = hexValue(d);
    BytePattern b;
    if (c == '?' && d == '?') {
      b = {0, 0};
    } else if (c == '?' && lo >= 0) {
      b = {std::uint8_t(lo), 0x0f};
    } else if (d == '?' && hi >= 0) {
      b = {std::uint8_t(hi << 4), 0xf0};
    } else if (hi >= 0 && lo >= 0) {
      b = {std::uint8_t(hi * 16 + lo), 0xff};
      partHasFixed = true;
    } else {
      std::size_t badAt = hi < 0 && c != '?' ? i : i + 1;
      return Error{std::string("bad hex digit '") + hex[badAt] + "'" + at(badAt)};
    }
    part.push_back(b);
    i += 2;
  }
  if (pendingGap && part.empty()) return Error{"a gap at the end of the body"};
  if (auto r = closePart(hex.size()); !r) return r.error();
  if (body.parts.empty()) return Error{"empty body"};
  return body;
}

Result<AvcLine> parseAvcLine(std::string_view raw) {
  auto line = trim(raw);
  if (line.empty() || line.front() == '#') return AvcLine{Skip{}};
  auto f = split(line, ':');
  bool hashLike = (f[0].size() == 32 || f[0].size() == 64) && allHex(f[0]) && f.size() >= 3 &&
                  (f[1] == "*" || allDigits(f[1]));
  if (hashLike) return parseHash(f);
  if (f.size() < 4)
    return Error{"expected Name:TargetType:Offset:HexSignature or Hash:Size:Name"};
  if (f.size() > 6 || !levelsOk(f, 4)) return Error{"too many fields"};
  BodySignature sig;
  sig.name = std::string(f[0]);
  if (sig.name.empty()) return Error{"empty signature name"};
  auto target = parseTarget(f[1]);
  if (!target) return target.error();
  sig.target = *target;
  auto offset = parseOffset(f[2]);
  if (!offset) return offset.error();
  sig.offset = *offset;
  auto body = parseHexBody(f[3]);
  if (!body) return body.error();
  sig.parts = std::move(body->parts);
  sig.gaps = std::move(body->gaps);
  return AvcLine{std::move(sig)};
}

void addAvcText(const std::string& fileName, std::string_view text, SignatureSet& into) {
  int lineNo = 0;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    ++lineNo;
    auto parsed = parseAvcLine(line);
    if (!parsed) {
      into.diagnostics.push_back({fileName, lineNo, parsed.error().message});
      continue;
    }
    if (auto* b = std::get_if<BodySignature>(&*parsed)) {
      b->file = fileName;
      b->line = lineNo;
      into.bodies.push_back(std::move(*b));
    } else if (auto* h = std::get_if<HashSignature>(&*parsed)) {
      into.hashes.push_back(std::move(*h));
    }
  }
  ++into.databaseFiles;
}

}  // namespace fenru::scanner
