#include "tools/scanner/item_scanner.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "dos/drive_map.h"
#include "dos/result.h"
#include "tools/scanner/archive_library.h"
#include "tools/scanner/formats/arj_reader.h"
#include "tools/scanner/formats/binhex.h"
#include "tools/scanner/formats/chm_reader.h"
#include "tools/scanner/formats/embedded.h"
#include "tools/scanner/formats/ole2_reader.h"
#include "tools/scanner/formats/packers.h"
#include "tools/scanner/formats/part_sink.h"
#include "tools/scanner/formats/pdf_reader.h"
#include "tools/scanner/formats/rtf_reader.h"
#include "tools/scanner/formats/szdd_reader.h"
#include "tools/scanner/formats/tnef_reader.h"
#include "tools/scanner/formats/uuencode.h"
#include "tools/scanner/mail_parts.h"
#include "tools/scanner/normalized_scan.h"

namespace fenru::scanner {

namespace {

// Asked only once archiveLibrary() answered.
const ArchiveLibrary& libarchive() { return *archiveLibrary(); }

constexpr std::uint64_t kSpillMemory = 32u << 20;  // beyond this, spills go to a temporary file
constexpr std::size_t kKeptReread = 8u << 20;       // a larger buffer is given back after use
constexpr std::size_t kSearchPiece = 64u << 10;     // matched, then searched, while in the cache
constexpr std::uint64_t kSmallest = 6;              // a stream shorter than this finds nothing

// Reads into every byte of `into` from offset `at`: 0 when all were read, else errno, or -1
// when the file ended first.
int preadAll(int fd, std::span<std::uint8_t> into, std::uint64_t at) {
  // pread() leaves the file position alone, so the matcher can look elsewhere in the file while
  // FdSource reads it in order.
  for (std::size_t done = 0; done < into.size();) {
    ssize_t n = ::pread(fd, into.data() + done, into.size() - done, off_t(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return -1;
    done += std::size_t(n);
  }
  return 0;
}

// The name of what a compressed file holds: "A.GZ" gives "A", "A.TGZ" gives "A.TAR".
std::string unpackedName(const std::string& outer) {
  auto dot = outer.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    auto ext = dos::upperCase(outer.substr(dot + 1));
    auto stem = outer.substr(0, dot);
    if (ext == "TGZ" || ext == "TBZ" || ext == "TBZ2" || ext == "TXZ" || ext == "TZST" || ext == "TLZ")
      return stem + ".TAR";
    if (ext == "GZ" || ext == "BZ2" || ext == "XZ" || ext == "Z" || ext == "GZIP" || ext == "ZST" ||
        ext == "ZSTD" || ext == "LZ4" || ext == "LZ")
      return stem;
  }
  return outer + " (unpacked)";
}

// The other scanner's name for what a container is; Any for a kind it has no name for (such
// a container is left out of the kinds a stream lies in).
FileType fileTypeOf(ItemKind k, std::span<const std::uint8_t> head) {
  auto at = [&](std::size_t i, std::string_view s) {
    return head.size() >= i + s.size() && std::memcmp(head.data() + i, s.data(), s.size()) == 0;
  };
  switch (k) {
    case ItemKind::Zip: return FileType::Zip;
    case ItemKind::Tar: return at(257, "ustar") ? FileType::PosixTar : FileType::OldTar;
    case ItemKind::SevenZip: return FileType::SevenZip;
    case ItemKind::Rar: return FileType::Rar;
    case ItemKind::Cab: return FileType::MsCab;
    case ItemKind::Iso9660: return FileType::Iso9660;
    case ItemKind::Cpio:
      return at(0, "070707") ? FileType::CpioOdc : at(0, "070701") ? FileType::CpioNewc
             : at(0, "070702") ? FileType::CpioCrc : FileType::CpioOld;
    case ItemKind::Xar: return FileType::Xar;
    case ItemKind::Gzip: return FileType::Gzip;
    case ItemKind::Bzip2: return FileType::Bzip2;
    case ItemKind::Xz: return FileType::Xz;
    case ItemKind::Mailbox:
    case ItemKind::Message: return FileType::Mail;
    case ItemKind::Ole2: return FileType::MsOle2;
    case ItemKind::Pdf: return FileType::Pdf;
    case ItemKind::Rtf: return FileType::Rtf;
    case ItemKind::Chm: return FileType::MsChm;
    case ItemKind::Szdd: return FileType::MsSzdd;
    case ItemKind::Tnef: return FileType::Tnef;
    case ItemKind::BinHex: return FileType::BinHex;
    case ItemKind::UuEncoded: return FileType::UuEncoded;
    case ItemKind::Arj: return FileType::Arj;
    case ItemKind::Sis: return FileType::Sis;
    default: break;  // LHA, ar, rpm, zstd, lz4, lzip, compress, KWAJ: no name there
  }
  return FileType::Any;
}

// The same for a part found inside another file: its members are in an archive of that kind,
// as the other scanner names them (not the self-extractor's own kinds).
FileType fileTypeOf(EmbeddedKind k) {
  switch (k) {
    case EmbeddedKind::Zip: return FileType::Zip;
    case EmbeddedKind::Rar: return FileType::Rar;
    case EmbeddedKind::SevenZip: return FileType::SevenZip;
    case EmbeddedKind::Cab: return FileType::MsCab;
    case EmbeddedKind::Arj: return FileType::Arj;
    default: return FileType::Any;  // an executable is a file of its own
  }
}

// A container's kind, for what lies inside it while it is read.
class Within {
 public:
  Within(std::vector<FileType>& c, FileType t) : c_(c), pushed_(t != FileType::Any) {
    if (pushed_) c_.push_back(t);
  }
  ~Within() {
    if (pushed_) c_.pop_back();
  }
  Within(const Within&) = delete;
  Within& operator=(const Within&) = delete;

 private:
  std::vector<FileType>& c_;
  bool pushed_;
};

bool isMail(ItemKind k) { return k == ItemKind::Mailbox || k == ItemKind::Message; }

}  // namespace

// A stream of blocks: an empty block at the end, an error when reading failed.
class ItemScanner::Source {
 public:
  virtual ~Source() = default;
  virtual Result<std::span<const std::uint8_t>> next() = 0;
  virtual std::optional<std::uint64_t> size() const = 0;
  // The whole stream when it already lies in memory.
  virtual std::optional<std::span<const std::uint8_t>> whole() const { return std::nullopt; }
  // Whether the stream can be read again at any offset (a file): readAt and from serve.
  virtual bool seekable() const { return false; }
  // Reads every byte of `into` from offset `at`: 0, else errno, or -1 when the stream ended.
  virtual int readAt(std::uint64_t, std::span<std::uint8_t>) { return -1; }
  // The bytes from `from` to the end as a stream of their own.
  virtual std::unique_ptr<Source> from(std::uint64_t) { return nullptr; }
  // Ended early by a limit: what was read is matched, nothing inside it is opened.
  virtual bool cut() const { return false; }
  // Known to have no more: next() gives the empty block.
  virtual bool ended() const { return false; }
  // The file behind a top-level stream, -1 for anything else.
  virtual int fd() const { return -1; }
};

// A file, or the part of it from `base` on.
class ItemScanner::FdSource : public Source {
 public:
  FdSource(int fd, std::optional<std::uint64_t> size, ReadBlock& buffer, std::uint64_t base = 0)
      : fd_(fd), size_(size), buffer_(buffer), base_(base) {}
  Result<std::span<const std::uint8_t>> next() override {
    if (ended_) return std::span<const std::uint8_t>{};
    std::size_t have = 0;
    while (have < buffer_.size()) {
      ssize_t n = ::pread(fd_, buffer_.data() + have, buffer_.size() - have, off_t(base_ + at_ + have));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Error{std::string("read error (") + std::strerror(errno) + ")"};
      if (n == 0) {
        ended_ = true;  // asked again, the end is not read again
        break;
      }
      have += std::size_t(n);
    }
    at_ += have;
    return std::span<const std::uint8_t>(buffer_.data(), have);
  }
  std::optional<std::uint64_t> size() const override { return size_; }
  bool seekable() const override { return true; }
  int readAt(std::uint64_t at, std::span<std::uint8_t> into) override {
    return preadAll(fd_, into, base_ + at);
  }
  std::unique_ptr<Source> from(std::uint64_t at) override {
    std::optional<std::uint64_t> rest;
    if (size_) rest = *size_ > at ? *size_ - at : 0;
    return std::make_unique<FdSource>(fd_, rest, buffer_, base_ + at);
  }
  bool ended() const override { return ended_; }
  int fd() const override { return base_ == 0 ? fd_ : -1; }

 private:
  int fd_;
  std::optional<std::uint64_t> size_;
  ReadBlock& buffer_;
  std::uint64_t base_;
  std::uint64_t at_ = 0;
  bool ended_ = false;
};

class ItemScanner::MemorySource : public Source {
 public:
  MemorySource(std::span<const std::uint8_t> data, std::size_t block) : data_(data), block_(block) {}
  Result<std::span<const std::uint8_t>> next() override {
    auto n = std::min(block_, data_.size() - at_);
    auto s = data_.subspan(at_, n);
    at_ += n;
    return s;
  }
  std::optional<std::uint64_t> size() const override { return data_.size(); }
  std::optional<std::span<const std::uint8_t>> whole() const override { return data_; }
  std::unique_ptr<Source> from(std::uint64_t at) override {
    return std::make_unique<MemorySource>(data_.subspan(std::min<std::size_t>(at, data_.size())), block_);
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t block_;
  std::size_t at_ = 0;
};

// The data of the current archive member. `account` counts what is read and says when to stop.
class ItemScanner::EntrySource : public Source {
 public:
  EntrySource(archive* a, archive_entry* e, ReadBlock& buffer,
              std::function<bool(std::size_t)> account)
      : a_(a), buffer_(buffer), account_(std::move(account)) {
    // Not every format knows the size before unpacking; the matcher is then told that it is
    // unknown.
    if (libarchive().entry_size_is_set(e)) size_ = std::uint64_t(libarchive().entry_size(e));
  }
  Result<std::span<const std::uint8_t>> next() override {
    if (ended_) return std::span<const std::uint8_t>{};
    la_ssize_t n = libarchive().read_data(a_, buffer_.data(), buffer_.size());
    if (n < 0) {
      const char* why = libarchive().error_string(a_);
      return Error{std::string("damaged (") + (why ? why : "read error") + ")"};
    }
    // account_ is asked only about real data. When it refuses, the block just read is dropped and
    // the stream ends as cut, unlike a true end with n == 0.
    if (n == 0 || !account_(std::size_t(n))) {
      cut_ = n != 0;
      ended_ = true;
      return std::span<const std::uint8_t>{};
    }
    return std::span<const std::uint8_t>(buffer_.data(), std::size_t(n));
  }
  std::optional<std::uint64_t> size() const override { return size_; }
  bool cut() const override { return cut_; }

 private:
  archive* a_;
  ReadBlock& buffer_;
  std::function<bool(std::size_t)> account_;
  std::optional<std::uint64_t> size_;
  bool ended_ = false;
  bool cut_ = false;
};

// A member that will be opened in turn: kept in memory while the budget allows, else in an
// unlinked temporary file.
struct ItemScanner::Spill {
  // inMemory_ is one count shared by the spills of all nesting levels, so the budget covers them
  // together.
  explicit Spill(std::uint64_t& inMemory) : inMemory_(inMemory) {}
  ~Spill() {
    // After a move to a file `memory` is empty, so nothing is given back twice.
    inMemory_ -= memory.size();
    if (map) ::munmap(map, std::size_t(size));
    if (fd >= 0) ::close(fd);
  }
  Spill(const Spill&) = delete;
  Spill& operator=(const Spill&) = delete;

  bool add(std::span<const std::uint8_t> b) {
    if (failed) return false;
    // With 30 MB held by outer levels, a block of 3 MB makes 33 MB and sends this spill to a file.
    // Once there it stays there, even if memory is freed later.
    if (fd < 0 && inMemory_ + b.size() <= kSpillMemory) {
      memory.insert(memory.end(), b.begin(), b.end());
      inMemory_ += b.size();
      size += b.size();
      return true;
    }
    if (fd < 0 && !toFile()) return false;
    if (!writeAll(b)) return false;
    size += b.size();
    return true;
  }
  // Call it after the last add(): more data could move the vector, and a mapping keeps the length
  // it was made with. The view lives as long as the Spill.
  std::optional<std::span<const std::uint8_t>> view() {
    if (failed) return std::nullopt;
    if (fd < 0) return std::span<const std::uint8_t>(memory);
    // mmap() refuses a length of 0.
    if (size == 0) return std::span<const std::uint8_t>{};
    if (map) return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(map), std::size_t(size));
    map = ::mmap(nullptr, std::size_t(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
      map = nullptr;
      return std::nullopt;
    }
    return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(map), std::size_t(size));
  }

  std::vector<std::uint8_t> memory;
  int fd = -1;
  std::uint64_t size = 0;
  void* map = nullptr;
  bool failed = false;

 private:
  bool toFile() {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/fenru-scan-XXXXXX";
    // The name is removed as soon as the file is open, so the system frees the space when the
    // descriptor is closed, even if the process dies.
    fd = ::mkstemp(pattern.data());
    // Sets `failed` and returns false in one go; from then on add() and view() refuse.
    if (fd < 0) return !(failed = true);
    ::unlink(pattern.c_str());
    // What was held in memory goes to the file first, so that the bytes stay in stream order, and
    // its share of the budget is free for other spills.
    auto held = std::move(memory);
    memory = {};
    inMemory_ -= held.size();
    return writeAll(held);
  }
  bool writeAll(std::span<const std::uint8_t> b) {
    while (!b.empty()) {
      ssize_t n = ::write(fd, b.data(), b.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return !(failed = true);
      b = b.subspan(std::size_t(n));
    }
    return true;
  }
  std::uint64_t& inMemory_;
};

// What libarchive reads a container from: bytes in memory, or a stream that can seek.
struct ItemScanner::ArchiveInput {
  std::span<const std::uint8_t> memory;
  Source* source = nullptr;
  std::uint64_t size = 0;
  std::uint64_t at = 0;
  std::vector<std::uint8_t> buffer;
  std::string error;  // a read that failed, said instead of libarchive's "damaged"

  static la_ssize_t read(archive*, void* self, const void** out) {
    auto& in = *static_cast<ArchiveInput*>(self);
    if (in.at >= in.size) return 0;
    if (!in.source) {
      *out = in.memory.data() + in.at;
      auto n = in.size - in.at;
      in.at = in.size;
      return la_ssize_t(n);
    }
    if (in.buffer.empty()) in.buffer.resize(256u << 10);
    const auto n = std::size_t(std::min<std::uint64_t>(in.buffer.size(), in.size - in.at));
    if (int e = in.source->readAt(in.at, {in.buffer.data(), n}); e != 0) {
      in.error = e < 0 ? "read error (the file shrank while it was scanned)"
                       : std::string("read error (") + std::strerror(e) + ")";
      return -1;
    }
    in.at += n;
    *out = in.buffer.data();
    return la_ssize_t(n);
  }
  static la_int64_t skip(archive*, void* self, la_int64_t n) {
    auto& in = *static_cast<ArchiveInput*>(self);
    const auto step = std::min<std::uint64_t>(std::uint64_t(std::max<la_int64_t>(n, 0)), in.size - in.at);
    in.at += step;
    return la_int64_t(step);
  }
  static la_int64_t seek(archive*, void* self, la_int64_t offset, int whence) {
    auto& in = *static_cast<ArchiveInput*>(self);
    la_int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? la_int64_t(in.at) + offset
                                                                     : la_int64_t(in.size) + offset;
    if (to < 0 || std::uint64_t(to) > in.size) return ARCHIVE_FATAL;
    in.at = std::uint64_t(to);
    return to;
  }
};

// What the search for parts inside a stream found, with the bytes from the first on when the
// stream cannot be read again.
struct ItemScanner::Embedded {
  Embedded(bool executables, std::size_t most, std::uint64_t& inMemory)
      : search(executables, most), kept(inMemory) {}
  EmbeddedSearch search;
  Spill kept;
  std::optional<std::uint64_t> keptFrom;
  std::uint64_t end = 0;  // the stream's length, as read
};

// A reader's parts, each scanned as a member in turn.
class ItemScanner::Parts : public PartSink {
 public:
  Parts(ItemScanner& s, std::vector<std::string>& chain, int depth, std::uint64_t containerSize)
      : s_(s), chain_(chain), depth_(depth), containerSize_(containerSize) {}
  void begin(const std::string& name) override {
    chain_.push_back(name);
    fromPart_ = 0;
    counted_ = s_.countMember(chain_);
  }
  bool allow(std::uint64_t bytes) override {
    return counted_ && s_.countUnpacked(bytes, fromPart_, containerSize_, chain_);
  }
  void end(const std::span<const std::uint8_t>* data) override {
    if (data && counted_ && !s_.halted()) {
      MemorySource src(*data, s_.blockSize_);
      const auto slash = chain_.back().find_last_of('/');
      s_.scanStream(src, slash == std::string::npos ? chain_.back() : chain_.back().substr(slash + 1),
                    chain_, depth_ + 1);
    }
    chain_.pop_back();
  }
  void problem(const std::string& message) override { s_.problem(chain_, message); }
  void unopened(const std::string& type) override { s_.unopened(chain_, type); }
  bool finished() const override { return s_.halted(); }

 private:
  ItemScanner& s_;
  std::vector<std::string>& chain_;
  int depth_;
  std::uint64_t containerSize_;
  std::uint64_t fromPart_ = 0;
  bool counted_ = false;
};

ItemScanner::ItemScanner(StreamMatcher& matcher, Unpacking unpacking, Limits limits,
                         bool allMatches, std::function<bool()> stopRequested,
                         std::size_t blockSize)
    : matcher_(matcher),
      unpacking_(unpacking),
      limits_(limits),
      allMatches_(allMatches),
      stopRequested_(std::move(stopRequested)),
      blockSize_(blockSize),
      buffer_(blockSize) {
  if (matcher.database().matchesForms()) forms_ = std::make_unique<NormalizedScan>(matcher.database());
}

ItemScanner::~ItemScanner() = default;

void ItemScanner::start() {
  result_ = {};
  containers_.clear();
  halted_ = false;
  unpacked_ = 0;
}

// Reads from where the descriptor stands and leaves it open for the caller.
ItemResult ItemScanner::scanFile(int fd, std::optional<std::uint64_t> size, const std::string& name) {
  start();
  FdSource src(fd, size, buffer_);
  std::vector<std::string> chain;
  scanStream(src, name, chain, 0);
  return std::move(result_);
}

// The data must stay in place during the call: blocks and containers are read straight from it,
// without a spill.
ItemResult ItemScanner::scanBytes(std::span<const std::uint8_t> data, const std::string& name) {
  start();
  MemorySource src(data, blockSize_);
  std::vector<std::string> chain;
  scanStream(src, name, chain, 0);
  return std::move(result_);
}

bool ItemScanner::enabled(ItemKind kind) const {
  switch (kindInfo(kind).group) {
    case KindGroup::None: return false;
    case KindGroup::Compressed: return unpacking_.compressed;
    case KindGroup::Archive: return unpacking_.archives;
    case KindGroup::Mailbox: return unpacking_.mailboxes;
    case KindGroup::Message: return unpacking_.messages;
    case KindGroup::Document: return true;
  }
  return false;
}

void ItemScanner::problem(const std::vector<std::string>& chain, std::string message) {
  result_.problems.push_back({chain, std::move(message)});
}

void ItemScanner::unopened(const std::vector<std::string>& chain, std::string type) {
  result_.unopened.push_back({chain, std::move(type)});
}

void ItemScanner::limitReached(const std::vector<std::string>& chain, std::string message) {
  result_.problems.push_back({chain, std::move(message), true});
}

void ItemScanner::limitHit(const std::vector<std::string>& chain, std::string message) {
  limitReached(chain, "limit exceeded: " + message + " - rest not scanned");
  halted_ = true;
}

bool ItemScanner::countMember(const std::vector<std::string>& chain) {
  if (++result_.members <= limits_.maxEntries) return true;
  limitHit(chain, "more than " + std::to_string(limits_.maxEntries) + " packed items");
  return false;
}

bool ItemScanner::countUnpacked(std::uint64_t n, std::uint64_t& fromMember,
                                std::uint64_t containerSize, const std::vector<std::string>& chain) {
  if (halted_) return false;
  unpacked_ += n;
  fromMember += n;
  if (unpacked_ > limits_.maxUnpacked) {
    limitHit(chain, "more than " + std::to_string(limits_.maxUnpacked >> 20) + " MB unpacked");
    return false;
  }
  if (fromMember > limits_.maxMember) {
    limitReached(chain, "limit exceeded: larger than " + std::to_string(limits_.maxMember) +
                            " bytes - item skipped");
    return false;
  }
  if (fromMember > limits_.ratioFloor &&
      fromMember / std::max<std::uint64_t>(containerSize, 1) > limits_.maxRatio) {
    limitReached(chain, "limit exceeded: unpacks to more than " + std::to_string(limits_.maxRatio) +
                            " times its size - item skipped");
    return false;
  }
  if (stopRequested_()) {
    result_.stopped = true;
    return false;
  }
  return true;
}

void ItemScanner::scanStream(Source& src, const std::string& name, std::vector<std::string>& chain,
                             int depth, bool embedded) {
  auto first = src.next();
  if (!first) {
    problem(chain, first.error().message);
    return;
  }
  if (depth == 0 && ownFile_ && src.fd() >= 0 && ownFile_(*first, src.fd())) {
    result_.own = true;
    return;
  }
  // Enough of the head to tell the kind by, gathered when the first block is short.
  std::vector<std::uint8_t> gathered;
  std::span<const std::uint8_t> block = *first;
  if (!src.whole() && !src.ended() && !block.empty() && block.size() < kKindHead) {
    gathered.assign(block.begin(), block.end());
    while (gathered.size() < kKindHead) {
      auto more = src.next();
      if (!more) {
        problem(chain, more.error().message);
        return;
      }
      if (more->empty()) break;
      gathered.insert(gathered.end(), more->begin(), more->end());
    }
    block = gathered;
  }
  const std::span<const std::uint8_t> head =
      src.whole() ? src.whole()->first(std::min<std::size_t>(src.whole()->size(), kKindHead)) : block;
  const ItemKind kind = detectKind(head);
  const KindInfo& info = kindInfo(kind);
  bool open = kind != ItemKind::Plain && enabled(kind);
  if (open && depth >= limits_.maxDepth) {
    limitReached(chain, "limit exceeded: packed more than " + std::to_string(limits_.maxDepth) +
                            " levels deep - inside not scanned");
    open = false;
  }
  if (open && depth == 0) result_.container = true;
  // A member to be opened later must be kept, and so must whatever our own readers open: they
  // read bytes in memory, and a mailbox's messages must be parsed from the bytes that were
  // matched, not from a mapping that dies with the process when another program cuts the file
  // short. A file libarchive opens is read again.
  const bool keep = open && !src.whole() && (!info.libarchive || !src.seekable());
  // The regular expressions may want the bytes again, once the stream is matched.
  bool keepForRegex = !keep && matcher_.mayReread() && !src.whole() && !src.seekable();
  Spill spill(spilledInMemory_);
  // Archives and executables inside: looked for in what is not itself opened.
  std::optional<Embedded> parts;
  // A PDF and a compressed file too: data may follow their end (and a PDF's stream stored as it
  // is holds its bytes in view). An archive's own members are its parts.
  const bool searchable = kind == ItemKind::Plain || (open && (kind == ItemKind::Pdf || info.group == KindGroup::Compressed));
  if (embedded && searchable && unpacking_.archives && depth < limits_.maxDepth)
    parts.emplace(head.size() >= 2 && head[0] == 'M' && head[1] == 'Z', limits_.maxEntries + 1,
                  spilledInMemory_);
  const bool partsKept = parts && !src.whole() && !src.seekable();

  // An executable's tables may lie beyond the first bytes (an ELF file's sections at its end).
  auto readAt = [&src]() -> ReadAt {
    if (src.seekable())
      return [&src](std::uint64_t at, std::span<std::uint8_t> into) { return src.readAt(at, into) == 0; };
    if (auto whole = src.whole())
      return [data = *whole](std::uint64_t at, std::span<std::uint8_t> into) {
        if (at > data.size() || into.size() > data.size() - at) return false;
        std::copy_n(data.begin() + std::ptrdiff_t(at), into.size(), into.begin());
        return true;
      };
    return {};
  };
  // What a packed executable holds is not seen; the head is looked at before it is gone.
  std::vector<std::string> packers = kind == ItemKind::Plain ? packersOf(head, readAt()) : std::vector<std::string>{};
  // An installer's files after its code are read, as parts; a stream that cannot be read again
  // is kept for them.
  std::uint64_t installer = 0;  // where those files start; 0: none
  if (kind == ItemKind::Plain && std::find(packers.begin(), packers.end(), "InstallShield") != packers.end() &&
      depth < limits_.maxDepth && unpacking_.archives) {
    installer = installerFilesAt(head, readAt()).value_or(0);
    if (installer) std::erase(packers, "InstallShield");
  }
  Spill installerKept(spilledInMemory_);
  bool keepInstaller = installer && !src.whole() && !src.seekable();
  matcher_.begin(src.size(), allMatches_, readAt(), containers_);
  if (forms_) forms_->begin(*first, kind == ItemKind::Plain, allMatches_, containers_);
  bool matching = true;
  std::uint64_t at = 0;
  // The search looks at each piece just after the matcher, while it is still in the cache. A
  // start found may lie a little before the piece: the bytes just before it are kept too.
  auto search = [&](std::span<const std::uint8_t> piece, std::uint64_t pieceAt) {
    parts->search.feed(piece);
    if (partsKept && !parts->keptFrom && !parts->search.found().empty()) {
      const std::uint64_t firstAt = parts->search.found().front().offset;
      const auto before = parts->search.before();
      if (firstAt < pieceAt) parts->kept.add(before.subspan(std::size_t(firstAt - (pieceAt - before.size()))));
      parts->kept.add(piece.subspan(std::size_t(firstAt > pieceAt ? firstAt - pieceAt : 0)));
      parts->keptFrom = firstAt;
    } else if (partsKept && parts->keptFrom) {
      parts->kept.add(piece);
    }
  };
  while (!block.empty()) {
    if (depth == 0) result_.bytesRead += block.size();
    if (parts) {
      for (std::size_t off = 0; off < block.size(); off += kSearchPiece) {
        const auto piece = block.subspan(off, std::min(kSearchPiece, block.size() - off));
        if (matching) matching = matcher_.feed(piece);
        search(piece, at + off);
      }
    } else if (matching) {
      matching = matcher_.feed(block);
    }
    if (matching && forms_) forms_->add(block);
    if (keep && !spill.add(block)) {
      problem(chain, "cannot keep the packed data (" + std::string(std::strerror(errno)) + ")");
      open = false;
    }
    if (keepForRegex && (!matching || spill.size + block.size() > limits_.maxRegexBytes || !spill.add(block)))
      keepForRegex = false;
    if (keepInstaller && !installerKept.add(block)) installer = 0;
    at += block.size();
    if (!matching && !(keep && open)) break;
    if (stopRequested_()) {
      result_.stopped = true;
      break;
    }
    auto next = src.next();
    if (!next) {
      problem(chain, next.error().message);
      open = false;
      parts.reset();
      break;
    }
    block = *next;
  }
  const bool ended = block.empty();  // read to its end, not broken off
  if (parts && ended) {
    search({}, at);  // the starts held back for what would follow them
    parts->end = at;
  } else {
    parts.reset();  // not read to its end
  }
  const bool kept = keep ? open : keepForRegex;
  StreamMatcher::ByteFetch fetch;
  if (matcher_.mayReread())
    fetch = [&](std::uint64_t from, std::uint64_t to) { return reread(src, spill, kept, from, to); };
  auto names = matcher_.finish(fetch);
  std::string formProblem;
  if (forms_)
    for (auto& n : forms_->finish(formProblem))
      if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(std::move(n));
  // The other scanner does not look at anything this small.
  if (matcher_.streamSize() < kSmallest) names.clear();
  if (!formProblem.empty()) problem(chain, formProblem + " (normalized form)");
  if (reread_.capacity() > kKeptReread) std::vector<std::uint8_t>().swap(reread_);
  if (src.cut()) {
    open = false;
    parts.reset();
  }
  if (!matcher_.error().empty()) {
    problem(chain, matcher_.error() + " - not scanned");
    return;
  }
  if (matcher_.allowed()) return;  // on an allow list: clean, and so is everything inside
  if (!matcher_.regexProblem().empty()) problem(chain, matcher_.regexProblem());

  const std::size_t before = result_.findings.size();
  if (open && !halted()) openContainer(kind, fileTypeOf(kind, head), src, spill, name, chain, depth);
  if (parts && !parts->search.found().empty() && !halted()) openEmbedded(src, *parts, chain, depth);
  if (installer && ended && !halted()) {
    std::vector<std::uint8_t> copy;
    std::span<const std::uint8_t> files;
    if (auto w = src.whole()) {
      files = w->subspan(std::min<std::size_t>(std::size_t(installer), w->size()));
    } else if (keepInstaller) {
      if (auto v = installerKept.view()) files = v->subspan(std::min<std::size_t>(std::size_t(installer), v->size()));
    } else if (std::uint64_t fromPart = 0; at > installer && countUnpacked(at - installer, fromPart, at, chain)) {
      copy.resize(std::size_t(at - installer));
      if (src.readAt(installer, copy) == 0) files = copy;
    }
    if (!files.empty()) {
      if (depth == 0) result_.container = true;
      chain.push_back("InstallShield files at offset " + std::to_string(installer));
      Parts installed(*this, chain, depth, files.size());
      readInstallerFiles(files, installed);
      chain.pop_back();
    }
  }
  if (!halted() && names.empty())
    for (const auto& p : packers) unopened(chain, p);
  // A match in the packed bytes is shown on its own only when no member showed it.
  std::set<std::string> below;
  for (std::size_t i = before; i < result_.findings.size(); ++i) below.insert(result_.findings[i].signature);
  if (!allMatches_ && !below.empty()) return;
  for (auto& n : names) {
    if (below.count(n)) continue;
    result_.findings.push_back({chain, n});
    if (!allMatches_) {
      halted_ = true;
      break;
    }
  }
}

Result<std::span<const std::uint8_t>> ItemScanner::reread(Source& src, Spill& spill, bool kept,
                                                          std::uint64_t from, std::uint64_t to) {
  // What lies in memory already needs no limit.
  if (auto w = src.whole()) return w->subspan(std::size_t(from), std::size_t(to - from));
  if (to - from > limits_.maxRegexBytes)
    return Error{"limit exceeded: more than " + std::to_string(limits_.maxRegexBytes >> 20) +
                 " MB to match regular expressions against"};
  if (src.seekable()) {
    reread_.resize(std::size_t(to - from));
    if (int e = src.readAt(from, reread_); e < 0)
      return Error{"read error (the file shrank while it was scanned)"};
    else if (e > 0)
      return Error{std::string("read error (") + std::strerror(e) + ")"};
    return std::span<const std::uint8_t>(reread_);
  }
  auto v = kept ? spill.view() : std::nullopt;
  if (!v || v->size() < to) return Error{"cannot keep the packed data for its regular expressions"};
  return v->subspan(std::size_t(from), std::size_t(to - from));
}

void ItemScanner::openContainer(ItemKind kind, FileType type, Source& src, Spill& spill,
                                const std::string& name, std::vector<std::string>& chain, int depth) {
  std::optional<std::span<const std::uint8_t>> bytes = src.whole();
  if (!bytes && (!kindInfo(kind).libarchive || !src.seekable())) {
    bytes = spill.view();
    if (!bytes) {
      problem(chain, "cannot read back the packed data");
      return;
    }
  }
  // What lies inside is in a container of this kind.
  const Within within(containers_, type);
  if (isMail(kind)) {
    readMail(*bytes, kind == ItemKind::Mailbox, chain, depth);
    return;
  }
  if (!kindInfo(kind).libarchive) {
    readParts(kind, *bytes, name, chain, depth);
    return;
  }
  ArchiveInput in;
  if (bytes) {
    in.memory = *bytes;
    in.size = bytes->size();
  } else {
    in.source = &src;
    in.size = src.size().value_or(0);
  }
  openArchive(kind, in, name, chain, depth);
}

bool ItemScanner::openArchive(ItemKind kind, ArchiveInput& in, const std::string& name,
                              std::vector<std::string>& chain, int depth, bool quiet,
                              std::vector<std::uint64_t>* headers) {
  if (!archiveLibrary()) {
    problem(chain, "cannot load the archive library");
    return false;
  }
  const ArchiveLibrary& la = libarchive();
  archive* a = la.read_new();
  const bool raw = kindInfo(kind).group == KindGroup::Compressed;
  switch (kind) {
    case ItemKind::Gzip: la.read_support_filter_gzip(a); break;
    case ItemKind::Bzip2: la.read_support_filter_bzip2(a); break;
    case ItemKind::Xz: la.read_support_filter_xz(a); break;
    case ItemKind::Zstd: la.read_support_filter_zstd(a); break;
    case ItemKind::Lz4: la.read_support_filter_lz4(a); break;
    case ItemKind::Lzip: la.read_support_filter_lzip(a); break;
    case ItemKind::Compress: la.read_support_filter_compress(a); break;
    case ItemKind::Zip:
      // Found inside another file, a zip is read from its first header on: the offsets its
      // directory holds count from wherever its maker began.
      if (quiet)
        la.read_support_format_zip_streamable(a);
      else
        la.read_support_format_zip(a);
      break;
    case ItemKind::Tar: la.read_support_format_tar(a); break;
    case ItemKind::SevenZip: la.read_support_format_7zip(a); break;
    case ItemKind::Rar:
      la.read_support_format_rar(a);
      la.read_support_format_rar5(a);
      break;
    case ItemKind::Cab: la.read_support_format_cab(a); break;
    case ItemKind::Iso9660: la.read_support_format_iso9660(a); break;
    case ItemKind::Cpio: la.read_support_format_cpio(a); break;
    case ItemKind::Lha: la.read_support_format_lha(a); break;
    case ItemKind::Xar: la.read_support_format_xar(a); break;
    case ItemKind::Ar: la.read_support_format_ar(a); break;
    case ItemKind::Rpm:
      // The payload is a cpio archive, packed as its maker chose.
      la.read_support_filter_rpm(a);
      la.read_support_filter_gzip(a);
      la.read_support_filter_bzip2(a);
      la.read_support_filter_xz(a);
      la.read_support_filter_zstd(a);
      la.read_support_filter_lzip(a);
      la.read_support_format_cpio(a);
      break;
    default: break;
  }
  if (raw) {
    la.read_support_format_raw(a);
    // The raw format takes no empty stream: a packed empty file (a 20-byte .gz) is whole.
    la.read_support_format_empty(a);
  }
  la.read_set_callback_data(a, &in);
  la.read_set_read_callback(a, &ArchiveInput::read);
  la.read_set_skip_callback(a, &ArchiveInput::skip);
  la.read_set_seek_callback(a, &ArchiveInput::seek);
  bool opened = la.read_open1(a) == ARCHIVE_OK;
  // A compressed file whose decompressor would not take it is read by the raw format as it
  // stands: the same bytes again, to be told the same kind again, level after level.
  if (opened && raw && la.filter_count(a) < 2) {
    if (!quiet) problem(chain, std::string("damaged (not a ") + kindInfo(kind).name + " stream)");
    la.read_free(a);
    return false;
  }
  if (!opened && !quiet) {
    const char* why = la.error_string(a);
    problem(chain, !in.error.empty() ? in.error : std::string("damaged (") + (why ? why : "cannot open") + ")");
  }
  const bool read = opened && readArchive(a, raw, in.size, name, chain, depth, quiet, headers);
  la.read_free(a);
  return read;
}

bool ItemScanner::readArchive(archive* a, bool raw, std::uint64_t containerSize,
                              const std::string& name, std::vector<std::string>& chain, int depth,
                              bool quiet, std::vector<std::uint64_t>* headers) {
  archive_entry* e = nullptr;
  for (bool first = true;; first = false) {
    if (halted()) return true;
    if (stopRequested_()) {
      result_.stopped = true;
      return true;
    }
    int r = libarchive().read_next_header(a, &e);
    if (quiet && first && r != ARCHIVE_OK) return false;
    if (r == ARCHIVE_EOF) return true;
    if (r < ARCHIVE_WARN) {
      const char* why = libarchive().error_string(a);
      problem(chain, std::string("damaged (") + (why ? why : "bad header") + ")");
      return true;
    }
    if (headers) headers->push_back(std::uint64_t(libarchive().read_header_position(a)));
    if (libarchive().entry_filetype(e) != AE_IFREG) continue;
    std::string label;
    if (raw) {
      const char* p = libarchive().entry_pathname(e);
      label = p && std::strcmp(p, "data") != 0 ? p : unpackedName(name);
    } else {
      const char* p = libarchive().entry_pathname_utf8(e);
      if (!p) p = libarchive().entry_pathname(e);
      label = p ? p : "?";
    }
    chain.push_back(label);
    if (!countMember(chain)) {
      chain.pop_back();
      return true;
    }
    if (libarchive().entry_is_encrypted(e)) {
      problem(chain, "encrypted - not scanned");
      chain.pop_back();
      continue;
    }
    std::uint64_t fromMember = 0;
    EntrySource src(a, e, buffer_, [&](std::size_t n) {
      return countUnpacked(n, fromMember, containerSize, chain);
    });
    auto memberName = label.substr(label.find_last_of('/') == std::string::npos ? 0 : label.find_last_of('/') + 1);
    scanStream(src, memberName, chain, depth + 1);
    chain.pop_back();
  }
}

void ItemScanner::readMail(std::span<const std::uint8_t> bytes, bool mailbox,
                           std::vector<std::string>& chain, int depth) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::size_t cap = decodeCap(bytes.size());
  bool whole = forEachMailPart(text, mailbox, [&](MailPart&& part) {
    if (halted()) return false;
    chain.push_back(part.label);
    bool go = true;
    if (!countMember(chain)) {
      go = false;
    } else if (std::uint64_t fromPart = 0;
               !countUnpacked(part.data.size() + (part.cut ? 1 : 0), fromPart, bytes.size(), chain)) {
      go = !halted();  // a part over its own limit is skipped, the others are still scanned
    } else {
      MemorySource src({reinterpret_cast<const std::uint8_t*>(part.data.data()), part.data.size()},
                       blockSize_);
      scanStream(src, part.label, chain, depth + 1);
    }
    chain.pop_back();
    return go && !halted();
  }, cap);
  if (!whole)
    limitReached(chain, "limit exceeded: mail parts nested more than " +
                            std::to_string(kMaxMimeNesting) + " levels deep");
}

std::size_t ItemScanner::decodeCap(std::uint64_t containerSize) const {
  const std::uint64_t left = limits_.maxUnpacked - std::min(unpacked_, limits_.maxUnpacked);
  const std::uint64_t ratio = std::max(limits_.ratioFloor, limits_.maxRatio * containerSize);
  return std::size_t(std::min(left, ratio) + 1);
}

void ItemScanner::readParts(ItemKind kind, std::span<const std::uint8_t> bytes, const std::string& name,
                            std::vector<std::string>& chain, int depth) {
  Parts parts(*this, chain, depth, bytes.size());
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // A decoded file handed on whole; one cut at the cap is over a limit.
  auto decoded = [&](const std::string& label, const std::string& data, bool cut) {
    parts.begin(label);
    const std::span<const std::uint8_t> d(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    parts.end(parts.allow(data.size() + (cut ? 1 : 0)) ? &d : nullptr);
    return !parts.finished();
  };
  switch (kind) {
    case ItemKind::UuEncoded:
      forEachUuFile(text, decodeCap(bytes.size()), decoded);
      break;
    case ItemKind::BinHex: {
      const BinHexFile f = decodeBinHex(text, decodeCap(bytes.size()));
      if (!f.error.empty()) problem(chain, "damaged (" + f.error + ")");
      const std::string fork = f.name.empty() ? "data fork" : f.name;
      if (!f.data.empty() || f.cut) decoded(fork, f.data, f.cut);
      if (!f.resource.empty() && !parts.finished()) decoded(fork + " (resource fork)", f.resource, f.cut);
      break;
    }
    case ItemKind::Tnef: readTnef(bytes, parts); break;
    case ItemKind::Chm: readChm(bytes, parts); break;
    case ItemKind::Szdd:
    case ItemKind::Kwaj: readSzdd(bytes, kind == ItemKind::Kwaj, name, parts); break;
    case ItemKind::Ole2: readOle2(bytes, parts); break;
    case ItemKind::Pdf: readPdf(bytes, parts); break;
    case ItemKind::Rtf: readRtf(bytes, parts); break;
    case ItemKind::Arj: readArj(bytes, parts); break;
    default:
      unopened(chain, kindInfo(kind).name);
      break;
  }
}

void ItemScanner::openEmbedded(Source& src, Embedded& found, std::vector<std::string>& chain,
                               int depth) {
  std::optional<std::span<const std::uint8_t>> kept;
  if (found.keptFrom) {
    kept = found.kept.view();
    if (!kept) {
      problem(chain, "cannot read back the packed data");
      return;
    }
  }
  // Every member header of a zip read is a start the search found too.
  std::set<std::uint64_t> read;
  bool nsis = false;
  for (const EmbeddedPart& part : found.search.found()) {
    if (halted()) return;
    if (read.count(part.offset)) continue;
    if (part.kind == EmbeddedKind::Nsis) {
      if (!nsis) unopened(chain, "NSIS");
      nsis = true;
      continue;
    }
    std::unique_ptr<Source> rest;
    if (kept) {
      rest = std::make_unique<MemorySource>(kept->subspan(std::size_t(part.offset - *found.keptFrom)), blockSize_);
    } else {
      rest = src.from(part.offset);
    }
    if (!rest) continue;
    const std::uint64_t size = found.end - part.offset;
    // The whole of a start is looked at now that its bytes can be had.
    std::vector<std::uint8_t> look(std::size_t(std::min<std::uint64_t>(size, 4096)));
    if (auto w = rest->whole()) {
      look.assign(w->begin(), w->begin() + std::ptrdiff_t(look.size()));
    } else if (rest->readAt(0, look) != 0) {
      continue;
    }
    if (!plausibleStart(part.kind, look)) continue;
    const std::string label = embeddedLabel(part);
    chain.push_back(label);
    const Within within(containers_, fileTypeOf(part.kind));
    // What is inside is left in place, as an archive's members are: the file is not only it.
    const std::uint64_t membersBefore = result_.members;
    if (part.kind == EmbeddedKind::Executable) {
      std::uint64_t fromPart = 0;
      if (countMember(chain) && countUnpacked(size, fromPart, size, chain)) scanStream(*rest, label, chain, depth + 1, false);
    } else if (part.kind == EmbeddedKind::Arj) {
      // Read by a reader of ours, in memory, once its header's checksum says it is one.
      std::vector<std::uint8_t> copy;
      std::span<const std::uint8_t> bytes;
      if (arjStarts(look)) {
        if (auto w = rest->whole()) {
          bytes = *w;
        } else if (std::uint64_t fromPart = 0; countUnpacked(size, fromPart, size, chain)) {
          copy.resize(std::size_t(size));
          if (rest->readAt(0, copy) == 0) bytes = copy;
        }
      }
      if (!bytes.empty()) readParts(ItemKind::Arj, bytes, label, chain, depth);
    } else if (kindInfo(itemKindOf(part.kind)).libarchive) {
      ArchiveInput in;
      if (auto w = rest->whole()) {
        in.memory = *w;
      } else {
        in.source = rest.get();
      }
      in.size = size;
      std::vector<std::uint64_t> headers;
      if (openArchive(itemKindOf(part.kind), in, label, chain, depth, true, &headers))
        for (auto h : headers) read.insert(part.offset + h);
    }
    if (depth == 0 && result_.members > membersBefore) result_.container = true;
    chain.pop_back();
  }
  if (found.search.overflowed())
    limitHit(chain, "more than " + std::to_string(limits_.maxEntries) + " packed items");
}

}  // namespace fenru::scanner
