#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/scanner/formats/file_kind.h"

namespace fenru::scanner {

// What may lie inside a file past its start: an archive appended to an executable or to other
// data, or embedded in an image or a document; an executable inside an executable; an
// installer's data. Each is scanned from where it starts to the end of the file.
enum class EmbeddedKind : std::uint8_t { Zip, Rar, SevenZip, Cab, Arj, Executable, Nsis };

struct EmbeddedPart {
  std::uint64_t offset = 0;
  EmbeddedKind kind{};
};

// The kind a part is opened as (Plain: an executable, matched as it is).
ItemKind itemKindOf(EmbeddedKind kind);
// How the report names a part: "ZIP at offset 544".
std::string embeddedLabel(const EmbeddedPart& part);

// A quick search over a stream's blocks as they are matched, for the starts of such parts.
// What a start's first bytes show is checked here; the rest when the part is opened.
// Executables are looked for only inside executables.
class EmbeddedSearch {
 public:
  EmbeddedSearch(bool executables, std::size_t most);
  void feed(std::span<const std::uint8_t> block);
  const std::vector<EmbeddedPart>& found() const { return found_; }
  // More starts than `most` were seen: only the first `most` are kept.
  bool overflowed() const { return overflowed_; }
  // A start found while a block was fed may lie a little before it: the stream's bytes just
  // before that block, that such a start begins in.
  std::span<const std::uint8_t> before() const { return {before_, beforeSize_}; }

  static constexpr std::size_t kLook = 512;  // bytes after a start looked at before it is kept

 private:
  void check(const std::uint8_t* at, std::size_t avail, std::uint64_t offset);
  void scan(const std::uint8_t* p, std::size_t n, std::size_t avail, std::uint64_t base);

  bool executables_;
  std::size_t most_;
  std::vector<EmbeddedPart> found_;
  bool overflowed_ = false;
  std::uint64_t offset_ = 0;
  std::uint8_t tail_[kLook * 2];  // bytes whose starts wait for what follows them
  std::size_t tailSize_ = 0;
  std::uint8_t before_[kLook * 2];
  std::size_t beforeSize_ = 0;
};

// Whether bytes at a candidate start really begin a part of that kind, with what is known of
// them (a check that needs more than `head` holds passes).
bool plausibleStart(EmbeddedKind kind, std::span<const std::uint8_t> head);

}  // namespace fenru::scanner
