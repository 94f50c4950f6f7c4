#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/scanner/authenticode.h"
#include "tools/scanner/file_type.h"
#include "tools/scanner/hash_table.h"
#include "tools/scanner/yara_rules.h"

namespace fenru::scanner {

// One byte of a body: it matches b when (b & mask) == value. mask 0xff is a fixed byte,
// 0x00 is "??", 0xf0 and 0x0f are the half-byte wildcards "a?" and "?a".
struct BytePattern {
  std::uint8_t value = 0;
  std::uint8_t mask = 0xff;
  bool operator==(const BytePattern&) const = default;
};

// A run of bytes without gaps.
using Part = std::vector<BytePattern>;

inline constexpr std::uint32_t kUnbounded = std::numeric_limits<std::uint32_t>::max();

// Bytes allowed between the end of one part and the start of the next.
struct Gap {
  std::uint32_t min = 0;
  std::uint32_t max = kUnbounded;
  bool operator==(const Gap&) const = default;
};

// Where the first byte of a body may lie. The executable-relative kinds apply to PE, ELF and
// Mach-O files.
struct OffsetRule {
  enum class Kind : std::uint8_t {
    Any, FromStart, FromEnd,
    EntryPoint,   // at bytes after (before when `back`) the entry point's file offset
    Section,      // at bytes after the start of section `section` (counted from 0)
    LastSection,  // at bytes after the start of the last section
    InSection,    // anywhere inside section `section`, or up to `spread` bytes past it
    VersionInfo,  // at the start of a key/value pair of a PE file's version information
  };
  Kind kind = Kind::Any;
  std::uint64_t at = 0;      // FromStart: offset; FromEnd: bytes before the end
  std::uint64_t spread = 0;  // the start may lie up to this many bytes later
  bool back = false;         // EntryPoint: before it
  std::uint32_t section = 0;
  bool operator==(const OffsetRule&) const = default;
};

// Which files a body applies to; the numbers are those of the line syntax. Html and Text are
// the normalized forms of HTML and text files, which no stream is of itself.
enum class TargetType : std::uint8_t {
  Any = 0, Executable = 1, Ole2 = 2, Html = 3, Mail = 4, Graphics = 5, Elf = 6, Text = 7, MachO = 9,
  Pdf = 10, Flash = 11, JavaClass = 12,
};

// Bytes of a part that must be one of several strings of the same length, or none of them
// (`negate`). The covered bytes of the part are "??" so that masks alone over-approximate.
struct Choice {
  std::uint32_t part = 0;
  std::uint32_t at = 0;
  std::uint32_t length = 1;
  bool negate = false;
  std::vector<std::uint8_t> strings;  // the alternatives one after another
  bool operator==(const Choice&) const = default;
};

struct BodySignature {
  std::string name;
  TargetType target = TargetType::Any;
  OffsetRule offset;
  std::vector<Part> parts;  // at least one
  std::vector<Gap> gaps;    // parts.size() - 1: gaps[i] lies between parts[i] and parts[i + 1]
  std::vector<Choice> choices;
  // Held to an edge of the data where a boundary ("(B)", "(W)", "(L)", "::f") that opened or
  // closed the body stands on the edge instead of on a byte.
  bool atStart = false, atEnd = false;
  // Bytes of an opening boundary before the place the offset names.
  std::uint8_t lead = 0;
  // A subsignature of logical signature `logical` (index in SignatureSet::logicals), number
  // `subsig`; kUnbounded for a signature of its own.
  std::uint32_t logical = kUnbounded;
  std::uint32_t subsig = 0;
  std::string file;         // where it was read, for messages
  int line = 0;
  bool operator==(const BodySignature&) const = default;
};

// One test of a logical expression: a subsignature, or an operator over two subexpressions,
// optionally with a count condition.
struct LogicNode {
  enum class Op : std::uint8_t { Subsig, And, Or };
  enum class Count : std::uint8_t { None, Equal, More, Less };
  Op op = Op::Subsig;
  std::uint32_t subsig = 0;      // Subsig
  std::uint32_t left = 0, right = 0;  // And/Or: node indexes
  Count count = Count::None;
  std::uint32_t x = 0;           // the count compared
  std::uint32_t distinct = 0;    // at least this many different subsignatures (0: no test)
  bool operator==(const LogicNode&) const = default;
};

struct Range {
  std::uint64_t min = 0, max = std::numeric_limits<std::uint64_t>::max();
  bool contains(std::uint64_t v) const { return v >= min && v <= max; }
  bool operator==(const Range&) const = default;
};

// A logical signature: subsignatures (bodies with `logical` set) joined by an expression.
struct LogicalSignature {
  std::string name;
  TargetType target = TargetType::Any;
  std::optional<Range> fileSize, entryPoint, sections;
  std::optional<FileType> container;     // the innermost container's kind (Any: none at all)
  std::vector<FileType> intermediates;   // empty: no such condition
  std::vector<LogicNode> nodes;  // the root is the last
  std::uint32_t subsigs = 0;
  bool operator==(const LogicalSignature&) const = default;
};

// A regular-expression subsignature of logical signature `logical`: run over the data once the
// stream has been matched, when its trigger (an expression over the earlier subsignatures)
// holds. Its count is its matches (all of them with `global`, else one).
struct RegexSignature {
  std::uint32_t logical = 0;
  std::uint32_t subsig = 0;
  std::vector<LogicNode> trigger;  // the root is the last
  OffsetRule offset;               // Any: the whole data
  std::string pattern;
  std::uint32_t options = 0;       // compile options
  bool global = false;             // g: every match counts
  bool rolling = false;            // r: not anchored at a fixed offset
  bool encompass = false;          // e: the match lies inside offset..offset+shift
  std::string file;
  int line = 0;
  bool operator==(const RegexSignature&) const = default;
};

// A line of a database that was skipped.
struct Diagnostic {
  std::string file;
  int line = 0;
  std::string message;
  bool operator==(const Diagnostic&) const = default;
};

// Signatures of kinds this scanner does not run, counted by kind (".cbc", ".ldb PCRE"); and
// lines left out on purpose, under the kinds below, which the report shows apart.
inline constexpr const char* kOtherLevels = "other engine levels";
inline constexpr const char* kPuaNotAsked = "PUA (not asked for)";
inline bool leftOutOnPurpose(std::string_view kind) { return kind == kOtherLevels || kind == kPuaNotAsked; }
struct Unsupported {
  std::string kind;
  std::uint64_t count = 0;
  bool operator==(const Unsupported&) const = default;
};

struct SignatureSet {
  std::vector<BodySignature> bodies;
  HashTable hashes;
  std::vector<LogicalSignature> logicals;
  std::vector<RegexSignature> regexes;  // by logical, then subsignature
  std::vector<YaraSource> yara;
  std::vector<CertRule> certs;
  std::vector<Diagnostic> diagnostics;
  std::vector<Unsupported> unsupported;
  int databaseFiles = 0;
  void skip(const std::string& kind, std::uint64_t n = 1) {
    for (auto& u : unsupported)
      if (u.kind == kind) {
        u.count += n;
        return;
      }
    unsupported.push_back({kind, n});
  }
  bool operator==(const SignatureSet&) const = default;
};

}  // namespace fenru::scanner
