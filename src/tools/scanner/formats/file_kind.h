#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace fenru::scanner {

// What a stream's first bytes say it is.
enum class ItemKind {
  Plain,
  // read through libarchive
  Zip, Tar, SevenZip, Rar, Cab, Iso9660, Cpio, Lha, Xar, Ar, Rpm,
  Gzip, Bzip2, Xz, Zstd, Lz4, Lzip, Compress,
  // read by a reader of ours
  Mailbox, Message, Ole2, Pdf, Rtf, Chm, Szdd, Kwaj, Tnef, BinHex, UuEncoded, Arj,
  // recognised, not opened
  Sis,
};

// Moves whenever the kinds opened, or how they are opened, change.
inline constexpr std::uint64_t kOpenedFormats = 2;

// Which switch opens a kind.
enum class KindGroup { None, Compressed, Archive, Mailbox, Message, Document };

struct KindInfo {
  const char* name;  // as the report names it ("inside not scanned: CAB")
  KindGroup group;
  bool libarchive;
};
const KindInfo& kindInfo(ItemKind kind);

// The head a kind is told by: an ISO 9660 image says so only at 32 KB.
inline constexpr std::size_t kKindHead = 36 << 10;

ItemKind detectKind(std::span<const std::uint8_t> head);

}  // namespace fenru::scanner
