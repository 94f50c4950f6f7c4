#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "dos/result.h"

namespace fenru::scanner {

// The containers .cvd, .cld and .cud: a 512-byte header, then a tar archive, gzip-compressed or
// not, whose .info manifest gives every other member's size and SHA-256. Members are read as
// they stream out, never more of one than its manifest line says, so that a small container
// whose tar headers claim gigabytes costs neither the time nor the memory.
struct ContainerLimits {
  std::uint64_t maxManifest = 1u << 20;
  // Bytes of members that may come before the manifest, which is then looked for first.
  std::uint64_t maxBeforeManifest = 256u << 20;
  std::uint64_t maxHeld = 256u << 20;  // a member kept whole
};

// How the reader of a container takes each member.
struct MemberReader {
  enum class Take { Skip, Lines, Whole };
  // At the start of each member (COPYING and the manifest are never offered).
  std::function<Take(const std::string& member, std::uint64_t size)> start;
  // Lines: its whole lines a piece at a time, lines counted from firstLine. A later check may
  // still fail: the caller keeps what it made of them apart until the whole container held.
  std::function<void(const std::string& member, std::string_view lines, int firstLine)> lines;
  // Whole: the member's bytes once its size and checksum held.
  std::function<void(const std::string& member, std::string&& bytes)> whole;
};

// Where the container's bytes are: an open file (read from its start) or memory.
struct ContainerBytes {
  int fd = -1;
  std::string_view memory;
};

// Reads every member in the order of the archive. An error says why the container is refused:
// its header, checksum, manifest, a member not listed, of another size or checksum, too large
// to keep, or the archive damaged.
Result<void> readClamContainer(std::string_view name, const ContainerBytes& bytes, const MemberReader& reader,
                               const ContainerLimits& limits = {});

}  // namespace fenru::scanner
