#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tools/scanner/pe_layout.h"

namespace fenru::scanner {

// Parts of a PE stream kept as the stream passes them, for what needs its tables after the
// matching: import hashes and version information. A part is a whole section (or the
// headers), so that what its tables point to is there too; each is kept up to kMaxPart bytes.
class PeParts {
 public:
  static constexpr std::uint64_t kMaxPart = 16u << 20;
  // Keeps the section that holds this address (nothing when none does, or it is too large).
  void keepSectionOf(const PeLayout& pe, std::uint64_t rva);
  // Keeps a range of the file.
  void keep(std::uint64_t from, std::uint64_t to);
  bool empty() const { return parts_.empty(); }
  void clear() { parts_.clear(); }
  // The next block of the stream, at this file offset.
  void add(std::uint64_t at, std::span<const std::uint8_t> block);
  // n bytes at a file offset, when a part holds all of them.
  std::optional<std::span<const std::uint8_t>> at(std::uint64_t offset, std::uint64_t n) const;

 private:
  struct Part {
    std::uint64_t from = 0, to = 0;
    std::vector<std::uint8_t> bytes;  // from `from` on, as far as the stream went
  };
  std::vector<Part> parts_;
};

// The bytes at an address of the file's image, through the parts kept.
std::optional<std::span<const std::uint8_t>> imageBytes(const PeLayout& pe, const PeParts& parts,
                                                        std::uint64_t rva, std::uint64_t n);

}  // namespace fenru::scanner
