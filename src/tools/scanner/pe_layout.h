#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace fenru::scanner {

// Bytes of the stream at a file offset, for tables that lie beyond its first bytes; false when
// they cannot be had (a stream that cannot seek, or the end).
using ReadAt = std::function<bool(std::uint64_t at, std::span<std::uint8_t> into)>;

// The ReadAt of bytes that lie in memory (they must outlive it).
inline ReadAt readFrom(std::span<const std::uint8_t> bytes) {
  return [bytes](std::uint64_t at, std::span<std::uint8_t> into) {
    if (at > bytes.size() || into.size() > bytes.size() - at) return false;
    std::copy_n(bytes.begin() + std::ptrdiff_t(at), into.size(), into.begin());
    return true;
  };
}

// What body offsets, section hashes, import hashes, version information and Authenticode need
// of a PE file.
struct PeSection {
  std::uint32_t rva = 0, virtualSize = 0;
  std::uint32_t rawOffset = 0, rawSize = 0;  // as the section table gives them
  // Where it lies in the file as the other scanner takes it: the offset rounded down to the
  // file alignment, the size rounded up to it and cut at the end of the file (0 when it starts
  // past the end).
  std::uint64_t offset = 0, size = 0;
};
struct PeDirectory {
  std::uint32_t rva = 0, size = 0;
};
struct PeLayout {
  static constexpr int kImports = 1, kResources = 2, kCertificates = 4;
  bool plus = false;  // PE32+
  // The entry point maps into the file. When it does not, the other scanner takes the file for
  // a broken one: no entry point, section or hash of it counts.
  bool valid = false;
  std::uint64_t entryOffset = 0;
  std::uint32_t fileAlignment = 0, sectionAlignment = 0;
  std::vector<PeSection> sections;
  std::vector<PeDirectory> directories;  // as many as the header gives, at most 16
  // Where the header's checksum and the certificate table's entry lie: Authenticode's digest
  // leaves both out.
  std::uint64_t checksumAt = 0, certificateEntryAt = 0;
  std::uint64_t headerEnd = 0;  // the end of the section table
  // The file offset of an address: in the headers or in a section's bytes; nullopt elsewhere.
  std::optional<std::uint64_t> offsetOf(std::uint64_t rva) const;
  PeDirectory directory(int i) const { return i < int(directories.size()) ? directories[std::size_t(i)] : PeDirectory{}; }
  std::uint64_t headerSize = 0;  // SizeOfHeaders rounded up to the section alignment
};

// nullopt when the bytes do not start a PE file or its headers cannot be read. fileSize cuts
// the sections at the end of the file, when known; `more` reads a section table that lies
// beyond the first bytes.
std::optional<PeLayout> parsePe(std::span<const std::uint8_t> head,
                                std::optional<std::uint64_t> fileSize = std::nullopt,
                                const ReadAt& more = {});

}  // namespace fenru::scanner
