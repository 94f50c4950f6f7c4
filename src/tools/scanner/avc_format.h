#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "dos/result.h"
#include "tools/scanner/signature.h"

namespace fenru::scanner {

// The AVC database format: a text file, one signature a line, '#' starts a comment line.
//   body:  Name:TargetType:Offset:HexSignature[:MinLevel[:MaxLevel]]
//   hash:  HashHex:FileSize:Name[:MinLevel[:MaxLevel]]     (MD5 or SHA-256; size may be *)
// The level fields are accepted and ignored, so lines can be shared with other scanners that
// read the same line syntax.
inline constexpr std::uint32_t kMaxBoundedGap = 65535;
inline constexpr std::uint64_t kMaxEndOffset = 1 << 20;

struct Skip {};  // a blank or comment line
using AvcLine = std::variant<Skip, BodySignature, HashSignature>;

Result<AvcLine> parseAvcLine(std::string_view line);

// The hex body alone: pairs of hex digits, "??", "a?", "?a", "*" and "{n}", "{n-m}", "{n-}",
// "{-m}" gaps.
struct Body {
  std::vector<Part> parts;
  std::vector<Gap> gaps;
};
Result<Body> parseHexBody(std::string_view hex);

// Adds every line of one database file; a bad line becomes a diagnostic and is skipped.
void addAvcText(const std::string& fileName, std::string_view text, SignatureSet& into);

}  // namespace fenru::scanner
