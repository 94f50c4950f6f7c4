#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/scanner/formats/file_kind.h"
#include "tools/scanner/stream_matcher.h"

struct archive;

namespace fenru::scanner {

// Memory on a page boundary. The kernel copies a page-cache page into a read buffer several
// times slower when the two are aligned differently (malloc's 16-byte offset), and that copy
// is most of a scan's time once the engine is quick.
template <class T>
struct PageAligned {
  using value_type = T;
  static constexpr std::align_val_t kAlign{4096};
  PageAligned() = default;
  template <class U>
  PageAligned(const PageAligned<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlign)); }
  void deallocate(T* p, std::size_t) { ::operator delete(p, kAlign); }
  friend bool operator==(const PageAligned&, const PageAligned&) { return true; }
};
using ReadBlock = std::vector<std::uint8_t, PageAligned<std::uint8_t>>;

struct Unpacking {
  bool compressed = true;  // gzip, bzip2, xz, zstd, ...; BinHex and uuencoded files
  bool archives = true;    // zip, tar, 7z, rar, cab, ...; and archives inside other files
  bool mailboxes = true;   // files of messages, each starting "From "
  bool messages = true;    // single messages
};

// Against hostile input. A member that passes a limit of its own is skipped (and reported) and
// the container's other members are still scanned, so no harmless-looking first member can
// hide the rest; only the totals per file given to scanFile, over every level of nesting,
// stop the rest of it.
struct Limits {
  int maxDepth = 8;                        // archives within archives: deeper ones not opened
  std::uint64_t maxUnpacked = 512u << 20;  // total: bytes unpacked in all
  std::uint64_t maxRatio = 250;            // member: unpacked bytes per byte of its container...
  std::uint64_t ratioFloor = 8u << 20;     // ...once it has given this many
  std::uint64_t maxEntries = 10000;        // total: archive members and mail parts
  std::uint64_t maxRegexBytes = 64u << 20; // stream: bytes read again for regular expressions
  std::uint64_t maxMember = ~std::uint64_t(0);  // member: bytes it unpacks to (--max-filesize)
};

struct ItemFinding {
  std::vector<std::string> members;  // empty: the file itself
  std::string signature;
};
struct ItemProblem {
  std::vector<std::string> members;
  std::string message;
  bool limit = false;  // a limit above was reached: what lies beyond it was not scanned
};

struct ItemUnopened {
  std::vector<std::string> members;
  std::string type;  // what it was recognised as: "UPX", "NSIS"
};

struct ItemResult {
  std::vector<ItemFinding> findings;
  std::vector<ItemProblem> problems;
  std::vector<ItemUnopened> unopened;  // recognised, scanned as bytes, but not looked into
  std::uint64_t members = 0;  // members and mail parts scanned
  bool container = false;     // opened as an archive, compressed file or mail file
  bool stopped = false;       // the stop request came
  bool own = false;           // a file of the scanner's own (setOwnFileCheck): not scanned
  std::uint64_t bytesRead = 0;  // of the file or bytes given: what was read and matched
};

// Scans one file with everything packed inside it, one stream at a time through the matcher.
class NormalizedScan;

class ItemScanner {
 public:
  ItemScanner(StreamMatcher& matcher, Unpacking unpacking, Limits limits, bool allMatches,
              std::function<bool()> stopRequested, std::size_t blockSize = 1 << 20);
  ~ItemScanner();
  // name: the file's own name, from which an unpacked stream's name is made ("A.TGZ" gives
  // "A.TAR").
  ItemResult scanFile(int fd, std::optional<std::uint64_t> size, const std::string& name);
  ItemResult scanBytes(std::span<const std::uint8_t> data, const std::string& name);
  // Asked of every file given to scanFile with its first bytes: true leaves it unscanned, as
  // a file the scanner wrote itself (its caches hold the very patterns it looks for).
  using OwnFileCheck = std::function<bool(std::span<const std::uint8_t> head, int fd)>;
  void setOwnFileCheck(OwnFileCheck check) { ownFile_ = std::move(check); }

 private:
  class Source;
  class FdSource;
  class MemorySource;
  class EntrySource;
  struct Spill;
  struct ArchiveInput;
  class Parts;
  struct Embedded;

  void start();
  // The bytes [from, to) of a stream just matched, for its regular expressions.
  Result<std::span<const std::uint8_t>> reread(Source& src, Spill& spill, bool kept,
                                               std::uint64_t from, std::uint64_t to);
  // embedded: whether to look for archives and executables inside the stream (not in a part
  // that such a search found: the search over the whole saw what lies inside it).
  void scanStream(Source& src, const std::string& name, std::vector<std::string>& chain,
                  int depth, bool embedded = true);
  // type: its kind by the other scanner's name, for what lies inside it.
  void openContainer(ItemKind kind, FileType type, Source& src, Spill& spill, const std::string& name,
                     std::vector<std::string>& chain, int depth);
  // quiet: a part found by the search that does not open is no part (said nothing of); its
  // members' headers are noted in `headers` (offsets from the part's start).
  bool openArchive(ItemKind kind, ArchiveInput& in, const std::string& name,
                   std::vector<std::string>& chain, int depth, bool quiet = false,
                   std::vector<std::uint64_t>* headers = nullptr);
  // False when quiet and not even a first member header reads.
  bool readArchive(::archive* a, bool raw, std::uint64_t containerSize,
                   const std::string& name, std::vector<std::string>& chain, int depth,
                   bool quiet, std::vector<std::uint64_t>* headers);
  void readMail(std::span<const std::uint8_t> bytes, bool mailbox, std::vector<std::string>& chain,
                int depth);
  void readParts(ItemKind kind, std::span<const std::uint8_t> bytes, const std::string& name,
                 std::vector<std::string>& chain, int depth);
  void openEmbedded(Source& src, Embedded& found, std::vector<std::string>& chain, int depth);
  // The most a part decoded whole in memory may come to: past it, a limit is passed anyway.
  std::size_t decodeCap(std::uint64_t containerSize) const;
  bool enabled(ItemKind kind) const;
  bool halted() const { return halted_ || result_.stopped; }
  void problem(const std::vector<std::string>& chain, std::string message);
  void unopened(const std::vector<std::string>& chain, std::string type);
  // Counts one more member or part; false (and a report) past the limit.
  bool countMember(const std::vector<std::string>& chain);
  void limitHit(const std::vector<std::string>& chain, std::string message);
  void limitReached(const std::vector<std::string>& chain, std::string message);
  // Counts bytes unpacked from one member; false (and a report) when a limit is passed: the
  // member's own (the member is skipped) or the total (everything stops).
  bool countUnpacked(std::uint64_t n, std::uint64_t& fromMember, std::uint64_t containerSize,
                     const std::vector<std::string>& chain);

  StreamMatcher& matcher_;
  Unpacking unpacking_;
  Limits limits_;
  bool allMatches_;
  std::function<bool()> stopRequested_;
  OwnFileCheck ownFile_;
  std::size_t blockSize_;
  ReadBlock buffer_;
  std::vector<std::uint8_t> reread_;  // a file's bytes for the regular expressions
  std::vector<FileType> containers_;  // the kinds of the containers the stream lies in
  std::unique_ptr<NormalizedScan> forms_;  // text and HTML files' normalized forms
  ItemResult result_;
  bool halted_ = false;  // a limit was passed, or (without allMatches) a finding was made
  std::uint64_t unpacked_ = 0;
  std::uint64_t spilledInMemory_ = 0;
};

}  // namespace fenru::scanner
