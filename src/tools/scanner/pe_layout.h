#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace fenru::scanner {

// What body offsets and section hashes need of a PE file, read from its first bytes.
struct PeSection {
  std::uint32_t rva = 0, virtualSize = 0, rawOffset = 0, rawSize = 0;
};
struct PeLayout {
  bool plus = false;  // PE32+
  std::uint64_t entryOffset = 0;  // the entry point as a file offset
  bool entryKnown = false;
  std::vector<PeSection> sections;
};

// nullopt when the bytes do not start a PE file or its headers lie beyond them.
std::optional<PeLayout> parsePe(std::span<const std::uint8_t> head);

}  // namespace fenru::scanner
