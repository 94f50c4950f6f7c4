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

// The level this scanner runs at: a line whose minimum level is above it or whose maximum is
// below it is left out, as other scanners of the same line syntax do.
inline constexpr std::uint64_t kEngineLevel = 216;

struct Skip {};  // a blank or comment line, or one for another engine level
// A well-formed line of a kind this scanner does not run: counted, not loaded.
struct UnsupportedLine {
  std::string kind;
};
// A body with mixed-length alternatives, given as one body per alternative.
struct BodyVariants {
  std::vector<BodySignature> variants;
};
using AvcLine = std::variant<Skip, BodySignature, HashSignature, UnsupportedLine, BodyVariants>;

Result<AvcLine> parseAvcLine(std::string_view line);

// The hex body alone: pairs of hex digits, "??", "a?", "?a", "*" and "{n}", "{n-m}", "{n-}",
// "{-m}" gaps, "[x-y]" short gaps, "(aa|bb)" and "!(aa|bb)" alternatives of one length,
// "(B)" "(W)" boundaries (the bytes "(B)" stands for depend on whether it opens the body, closes
// it or lies inside). Mixed-length alternatives ("(aa|bbcc)", "(L)") are refused here;
// parseHexBodies expands them.
struct Body {
  std::vector<Part> parts;
  std::vector<Gap> gaps;
  std::vector<Choice> choices;
  bool atStart = false, atEnd = false;  // as in BodySignature
  std::uint8_t lead = 0;
  // (part, at) of the bytes that stand for "(B)", "(W)" and an opening or closing "(L)": a wide
  // form (::w) leaves them single bytes.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> boundaries;
};
Result<Body> parseHexBody(std::string_view hex);
// Every body the hex stands for, one per length of the mixed-length alternatives, nested ones included (at most 256),
// and for an opening or closing boundary one more held to that edge of the data.
// anyLength: no piece needs two fixed bytes (the body is matched against short strings, not
// the stream).
Result<std::vector<Body>> parseHexBodies(std::string_view hex, bool anyLength = false);
// The signature sig with body b's bytes, gaps, choices and edges.
BodySignature withBody(const BodySignature& sig, Body&& b);

// The pieces of a line that the body and logical formats share.
Result<TargetType> parseTargetNumber(std::string_view s, std::string& unsupported, bool& skip);
Result<OffsetRule> parseOffsetRule(std::string_view s, std::string& unsupported);
// Checks that an offset fits the target ("EP+0" needs an executable).
Result<void> checkOffsetTarget(const OffsetRule& offset, TargetType target);
std::string_view trimLine(std::string_view s);
std::vector<std::string_view> splitFields(std::string_view s, char sep);
std::optional<std::uint64_t> decimal(std::string_view s);
bool hexText(std::string_view s);
std::vector<std::uint8_t> hexBytes(std::string_view s);

// Adds every line of one database file; a bad line becomes a diagnostic and is skipped.
void addAvcText(const std::string& fileName, std::string_view text, SignatureSet& into);

}  // namespace fenru::scanner
