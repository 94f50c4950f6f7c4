#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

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

// Where the first byte of a body may lie.
struct OffsetRule {
  enum class Kind : std::uint8_t { Any, FromStart, FromEnd };
  Kind kind = Kind::Any;
  std::uint64_t at = 0;      // FromStart: offset; FromEnd: bytes before the end
  std::uint64_t spread = 0;  // the start may lie up to this many bytes later
  bool operator==(const OffsetRule&) const = default;
};

// Which files a body applies to.
enum class TargetType : std::uint8_t { Any = 0, Executable = 1, Elf = 6 };

struct BodySignature {
  std::string name;
  TargetType target = TargetType::Any;
  OffsetRule offset;
  std::vector<Part> parts;  // at least one
  std::vector<Gap> gaps;    // parts.size() - 1: gaps[i] lies between parts[i] and parts[i + 1]
  std::string file;         // where it was read, for messages
  int line = 0;
  bool operator==(const BodySignature&) const = default;
};

struct HashSignature {
  enum class Kind : std::uint8_t { Md5, Sha256 };
  Kind kind = Kind::Md5;
  std::vector<std::uint8_t> digest;
  std::optional<std::uint64_t> size;  // nullopt: any size
  std::string name;
  bool operator==(const HashSignature&) const = default;
};

// A line of a database that was skipped.
struct Diagnostic {
  std::string file;
  int line = 0;
  std::string message;
  bool operator==(const Diagnostic&) const = default;
};

struct SignatureSet {
  std::vector<BodySignature> bodies;
  std::vector<HashSignature> hashes;
  std::vector<Diagnostic> diagnostics;
  int databaseFiles = 0;
  bool operator==(const SignatureSet&) const = default;
};

}  // namespace fenru::scanner
