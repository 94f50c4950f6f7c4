#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "tools/scanner/pe_layout.h"

namespace fenru::scanner {

// What entry-point and section offsets need of an executable (PE, ELF or Mach-O), in file
// offsets.
struct ExecSection {
  std::uint64_t offset = 0, size = 0;
};
struct ExecLayout {
  bool entryKnown = false;
  std::uint64_t entryOffset = 0;
  std::vector<ExecSection> sections;
};

// A broken PE (its entry point maps nowhere) has neither entry point nor sections.
ExecLayout layoutOf(const PeLayout& pe);

// ELF, 32 or 64 bits, either byte order. The entry point is mapped through the program header
// that holds it (any type, up to its size in memory); without program headers it is the first
// byte. Sections are those of the section header table, the empty one first. nullopt when the
// bytes are not ELF, or the entry point lies in no program header.
std::optional<ExecLayout> parseElf(std::span<const std::uint8_t> head, const ReadAt& more);

// Where an ELF file's tables end (how many of its first bytes parseElf needs without `more`);
// 0 when the bytes do not start an ELF header.
std::uint64_t elfTablesEnd(std::span<const std::uint8_t> head);

// A single-architecture Mach-O, 32 or 64 bits, either byte order: the sections of its segments
// in order. Its entry point is taken as the first byte, as the other scanner takes it.
std::optional<ExecLayout> parseMachO(std::span<const std::uint8_t> head, const ReadAt& more);

}  // namespace fenru::scanner
