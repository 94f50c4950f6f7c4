#include "tools/scanner/item_scanner.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "dos/drive_map.h"
#include "dos/result.h"
#include "tools/scanner/archive_library.h"
#include "tools/scanner/mail_parts.h"
#include "tools/scanner/normalized_scan.h"

namespace fenru::scanner {

namespace {

// Asked only once archiveLibrary() answered.
const ArchiveLibrary& libarchive() { return *archiveLibrary(); }

constexpr std::uint64_t kSpillMemory = 32u << 20;  // beyond this, spills go to a temporary file
constexpr std::size_t kKeptReread = 8u << 20;       // a larger buffer is given back after use
constexpr std::uint64_t kSmallest = 6;              // a stream shorter than this finds nothing

// Reads into every byte of `into` from offset `at`: 0 when all were read, else errno, or -1
// when the file ended first.
int preadAll(int fd, std::span<std::uint8_t> into, std::uint64_t at) {
  for (std::size_t done = 0; done < into.size();) {
    ssize_t n = ::pread(fd, into.data() + done, into.size() - done, off_t(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return -1;
    done += std::size_t(n);
  }
  return 0;
}

bool startsWith(std::span<const std::uint8_t> b, std::string_view s, std::size_t at = 0) {
  return b.size() >= at + s.size() && std::memcmp(b.data() + at, s.data(), s.size()) == 0;
}

bool mailHeaderLine(std::span<const std::uint8_t> head) {
  static const char* kHeaders[] = {
      "return-path", "received", "from", "to", "subject", "date", "message-id", "mime-version",
      "delivered-to", "reply-to", "x-mailer", "content-type", "cc", "sender", "dkim-signature",
      "x-original-to", "envelope-to", "x-sender", "x-receiver"};
  std::string name;
  for (std::size_t i = 0; i < head.size() && i < 32; ++i) {
    char c = char(head[i]);
    if (c == ':') {
      for (const char* h : kHeaders)
        if (name == h) return true;
      return false;
    }
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    name += char(std::tolower(static_cast<unsigned char>(c)));
  }
  return false;
}

// The name of what a compressed file holds: "A.GZ" gives "A", "A.TGZ" gives "A.TAR".
std::string unpackedName(const std::string& outer) {
  auto dot = outer.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    auto ext = dos::upperCase(outer.substr(dot + 1));
    auto stem = outer.substr(0, dot);
    if (ext == "TGZ" || ext == "TBZ" || ext == "TBZ2" || ext == "TXZ") return stem + ".TAR";
    if (ext == "GZ" || ext == "BZ2" || ext == "XZ" || ext == "Z" || ext == "GZIP") return stem;
  }
  return outer + " (unpacked)";
}

bool isCompressed(ItemKind k) { return k == ItemKind::Gzip || k == ItemKind::Bzip2 || k == ItemKind::Xz; }

// The other scanner's name for what a container is.
FileType fileTypeOf(ItemKind k) {
  switch (k) {
    case ItemKind::Zip: return FileType::Zip;
    case ItemKind::Tar: return FileType::PosixTar;
    case ItemKind::SevenZip: return FileType::SevenZip;
    case ItemKind::Rar: return FileType::Rar;
    case ItemKind::Gzip: return FileType::Gzip;
    case ItemKind::Bzip2: return FileType::Bzip2;
    case ItemKind::Xz: return FileType::Xz;
    case ItemKind::Mailbox:
    case ItemKind::Message: return FileType::Mail;
    case ItemKind::Plain: break;
  }
  return FileType::Any;
}
bool isMail(ItemKind k) { return k == ItemKind::Mailbox || k == ItemKind::Message; }

}  // namespace

ItemKind detectKind(std::span<const std::uint8_t> h) {
  if (startsWith(h, "PK\x03\x04") || startsWith(h, "PK\x05\x06")) return ItemKind::Zip;
  if (startsWith(h, "\x1f\x8b")) return ItemKind::Gzip;
  if (startsWith(h, "BZh")) return ItemKind::Bzip2;
  if (startsWith(h, std::string_view("\xfd" "7zXZ\0", 6))) return ItemKind::Xz;
  if (startsWith(h, "7z\xbc\xaf\x27\x1c")) return ItemKind::SevenZip;
  if (startsWith(h, "Rar!\x1a\x07")) return ItemKind::Rar;
  if (startsWith(h, "ustar", 257)) return ItemKind::Tar;
  if (startsWith(h, "From ")) return ItemKind::Mailbox;
  if (mailHeaderLine(h)) return ItemKind::Message;
  return ItemKind::Plain;
}

// A stream of blocks: an empty block at the end, an error when reading failed.
class ItemScanner::Source {
 public:
  virtual ~Source() = default;
  virtual Result<std::span<const std::uint8_t>> next() = 0;
  virtual std::optional<std::uint64_t> size() const = 0;
  // The whole stream when it already lies in memory.
  virtual std::optional<std::span<const std::uint8_t>> whole() const { return std::nullopt; }
  // The file behind a top-level stream.
  virtual int fd() const { return -1; }
  // Ended early by a limit: what was read is matched, nothing inside it is opened.
  virtual bool cut() const { return false; }
};

class ItemScanner::FdSource : public Source {
 public:
  FdSource(int fd, std::optional<std::uint64_t> size, ReadBlock& buffer)
      : fd_(fd), size_(size), buffer_(buffer) {}
  Result<std::span<const std::uint8_t>> next() override {
    std::size_t have = 0;
    while (have < buffer_.size()) {
      ssize_t n = ::read(fd_, buffer_.data() + have, buffer_.size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Error{std::string("read error (") + std::strerror(errno) + ")"};
      if (n == 0) break;
      have += std::size_t(n);
    }
    return std::span<const std::uint8_t>(buffer_.data(), have);
  }
  std::optional<std::uint64_t> size() const override { return size_; }
  int fd() const override { return fd_; }

 private:
  int fd_;
  std::optional<std::uint64_t> size_;
  ReadBlock& buffer_;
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
    if (libarchive().entry_size_is_set(e)) size_ = std::uint64_t(libarchive().entry_size(e));
  }
  Result<std::span<const std::uint8_t>> next() override {
    if (ended_) return std::span<const std::uint8_t>{};
    la_ssize_t n = libarchive().read_data(a_, buffer_.data(), buffer_.size());
    if (n < 0) {
      const char* why = libarchive().error_string(a_);
      return Error{std::string("damaged (") + (why ? why : "read error") + ")"};
    }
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
  explicit Spill(std::uint64_t& inMemory) : inMemory_(inMemory) {}
  ~Spill() {
    inMemory_ -= memory.size();
    if (map) ::munmap(map, std::size_t(size));
    if (fd >= 0) ::close(fd);
  }
  Spill(const Spill&) = delete;
  Spill& operator=(const Spill&) = delete;

  bool add(std::span<const std::uint8_t> b) {
    if (failed) return false;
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
  std::optional<std::span<const std::uint8_t>> view() {
    if (failed) return std::nullopt;
    if (fd < 0) return std::span<const std::uint8_t>(memory);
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
    fd = ::mkstemp(pattern.data());
    if (fd < 0) return !(failed = true);
    ::unlink(pattern.c_str());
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

ItemResult ItemScanner::scanFile(int fd, std::optional<std::uint64_t> size, const std::string& name) {
  start();
  FdSource src(fd, size, buffer_);
  std::vector<std::string> chain;
  scanStream(src, name, chain, 0);
  return std::move(result_);
}

ItemResult ItemScanner::scanBytes(std::span<const std::uint8_t> data, const std::string& name) {
  start();
  MemorySource src(data, blockSize_);
  std::vector<std::string> chain;
  scanStream(src, name, chain, 0);
  return std::move(result_);
}

bool ItemScanner::enabled(ItemKind kind) const {
  switch (kind) {
    case ItemKind::Plain: return false;
    case ItemKind::Gzip:
    case ItemKind::Bzip2:
    case ItemKind::Xz: return unpacking_.compressed;
    case ItemKind::Mailbox: return unpacking_.mailboxes;
    case ItemKind::Message: return unpacking_.messages;
    default: return unpacking_.archives;
  }
}

void ItemScanner::problem(const std::vector<std::string>& chain, std::string message) {
  result_.problems.push_back({chain, std::move(message)});
}

void ItemScanner::limitReached(const std::vector<std::string>& chain, std::string message) {
  result_.problems.push_back({chain, std::move(message), true});
}

void ItemScanner::limitHit(const std::vector<std::string>& chain, std::string message) {
  limitReached(chain, "limit exceeded: " + message + " - rest not scanned");
  halted_ = true;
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
                             int depth) {
  auto first = src.next();
  if (!first) {
    problem(chain, first.error().message);
    return;
  }
  if (depth == 0 && ownFile_ && src.fd() >= 0 && ownFile_(*first, src.fd())) {
    result_.own = true;
    return;
  }
  const ItemKind kind = detectKind(*first);
  bool open = kind != ItemKind::Plain && enabled(kind);
  if (open && depth >= limits_.maxDepth) {
    limitReached(chain, "limit exceeded: packed more than " + std::to_string(limits_.maxDepth) +
                            " levels deep - inside not scanned");
    open = false;
  }
  if (open && depth == 0) result_.container = true;
  // A member to be opened later must be kept; a file or memory can be read again. A mailbox is
  // kept even when it is a file: its messages are parsed from the bytes that were matched, not
  // from a mapping that dies with the process when another program cuts the file short.
  const bool keep = open && !src.whole() && (src.fd() < 0 || isMail(kind));
  // The regular expressions may want the bytes again, once the stream is matched.
  bool keepForRegex = !keep && matcher_.mayReread() && !src.whole() && src.fd() < 0;
  Spill spill(spilledInMemory_);

  // An executable's tables may lie beyond the first bytes (an ELF file's sections at its end).
  ReadAt readAt;
  if (src.fd() >= 0) {
    readAt = [fd = src.fd()](std::uint64_t at, std::span<std::uint8_t> into) {
      return preadAll(fd, into, at) == 0;
    };
  } else if (auto whole = src.whole()) {
    readAt = [data = *whole](std::uint64_t at, std::span<std::uint8_t> into) {
      if (at > data.size() || into.size() > data.size() - at) return false;
      std::copy_n(data.begin() + std::ptrdiff_t(at), into.size(), into.begin());
      return true;
    };
  }
  matcher_.begin(src.size(), allMatches_, std::move(readAt), containers_);
  if (forms_) forms_->begin(*first, kind == ItemKind::Plain, allMatches_, containers_);
  bool matching = true;
  std::span<const std::uint8_t> block = *first;
  while (!block.empty()) {
    if (depth == 0) result_.bytesRead += block.size();
    if (matching) matching = matcher_.feed(block);
    if (matching && forms_) forms_->add(block);
    if (keep && !spill.add(block)) {
      problem(chain, "cannot keep the packed data (" + std::string(std::strerror(errno)) + ")");
      open = false;
    }
    if (keepForRegex && (!matching || spill.size + block.size() > limits_.maxRegexBytes || !spill.add(block)))
      keepForRegex = false;
    if (!matching && !(keep && open)) break;
    if (stopRequested_()) {
      result_.stopped = true;
      break;
    }
    auto next = src.next();
    if (!next) {
      problem(chain, next.error().message);
      open = false;
      break;
    }
    block = *next;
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
  if (src.cut()) open = false;
  if (!matcher_.error().empty()) {
    problem(chain, matcher_.error() + " - not scanned");
    return;
  }
  if (matcher_.allowed()) return;  // on an allow list: clean, and so is everything inside
  if (!matcher_.regexProblem().empty()) problem(chain, matcher_.regexProblem());

  const std::size_t before = result_.findings.size();
  if (open && !halted())
    openContainer(kind, src, spill, name, chain, depth);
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
  if (src.fd() >= 0) {
    reread_.resize(std::size_t(to - from));
    if (int e = preadAll(src.fd(), reread_, from); e < 0)
      return Error{"read error (the file shrank while it was scanned)"};
    else if (e > 0)
      return Error{std::string("read error (") + std::strerror(e) + ")"};
    return std::span<const std::uint8_t>(reread_);
  }
  auto v = kept ? spill.view() : std::nullopt;
  if (!v || v->size() < to) return Error{"cannot keep the packed data for its regular expressions"};
  return v->subspan(std::size_t(from), std::size_t(to - from));
}

void ItemScanner::openContainer(ItemKind kind, Source& src, Spill& spill, const std::string& name,
                                std::vector<std::string>& chain, int depth) {
  std::optional<std::span<const std::uint8_t>> bytes = src.whole();
  if (!bytes && (src.fd() < 0 || isMail(kind))) {
    bytes = spill.view();
    if (!bytes) {
      problem(chain, "cannot read back the packed data");
      return;
    }
  }
  // What lies inside is in a container of this kind.
  containers_.push_back(fileTypeOf(kind));
  struct Leave {
    std::vector<FileType>& c;
    ~Leave() { c.pop_back(); }
  } leave{containers_};
  if (isMail(kind)) {
    readMail(*bytes, kind == ItemKind::Mailbox, chain, depth);
    return;
  }

  if (!archiveLibrary()) return problem(chain, "cannot load the archive library");
  archive* a = libarchive().read_new();
  const bool raw = isCompressed(kind);
  switch (kind) {
    case ItemKind::Gzip: libarchive().read_support_filter_gzip(a); break;
    case ItemKind::Bzip2: libarchive().read_support_filter_bzip2(a); break;
    case ItemKind::Xz: libarchive().read_support_filter_xz(a); break;
    case ItemKind::Zip: libarchive().read_support_format_zip(a); break;
    case ItemKind::Tar: libarchive().read_support_format_tar(a); break;
    case ItemKind::SevenZip: libarchive().read_support_format_7zip(a); break;
    case ItemKind::Rar:
      libarchive().read_support_format_rar(a);
      libarchive().read_support_format_rar5(a);
      break;
    default: break;
  }
  if (raw) {
    libarchive().read_support_format_raw(a);
    // The raw format takes no empty stream: a packed empty file (a 20-byte .gz) is whole.
    libarchive().read_support_format_empty(a);
  }
  int r;
  std::uint64_t containerSize;
  if (bytes) {
    containerSize = bytes->size();
    r = libarchive().read_open_memory(a, bytes->data(), bytes->size());
  } else {
    struct stat st {};
    containerSize = ::fstat(src.fd(), &st) == 0 ? std::uint64_t(st.st_size) : 0;
    ::lseek(src.fd(), 0, SEEK_SET);
    r = libarchive().read_open_fd(a, src.fd(), blockSize_);
  }
  if (r != ARCHIVE_OK) {
    const char* why = libarchive().error_string(a);
    problem(chain, std::string("damaged (") + (why ? why : "cannot open") + ")");
  } else {
    readArchive(a, raw, containerSize, name, chain, depth);
  }
  libarchive().read_free(a);
}

void ItemScanner::readArchive(archive* a, bool raw, std::uint64_t containerSize,
                              const std::string& name, std::vector<std::string>& chain, int depth) {
  archive_entry* e = nullptr;
  for (;;) {
    if (halted()) return;
    if (stopRequested_()) {
      result_.stopped = true;
      return;
    }
    int r = libarchive().read_next_header(a, &e);
    if (r == ARCHIVE_EOF) return;
    if (r < ARCHIVE_WARN) {
      const char* why = libarchive().error_string(a);
      problem(chain, std::string("damaged (") + (why ? why : "bad header") + ")");
      return;
    }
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
    if (++result_.members > limits_.maxEntries) {
      limitHit(chain, "more than " + std::to_string(limits_.maxEntries) + " packed items");
      chain.pop_back();
      return;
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
  bool whole = forEachMailPart(text, mailbox, [&](MailPart&& part) {
    if (halted()) return false;
    chain.push_back(part.label);
    bool go = true;
    if (++result_.members > limits_.maxEntries) {
      limitHit(chain, "more than " + std::to_string(limits_.maxEntries) + " packed items");
      go = false;
    } else if (std::uint64_t fromPart = 0;
               !countUnpacked(part.data.size(), fromPart, bytes.size(), chain)) {
      go = !halted();  // a part over its own limit is skipped, the others are still scanned
    } else {
      MemorySource src({reinterpret_cast<const std::uint8_t*>(part.data.data()), part.data.size()},
                       blockSize_);
      scanStream(src, part.label, chain, depth + 1);
    }
    chain.pop_back();
    return go && !halted();
  });
  if (!whole)
    limitReached(chain, "limit exceeded: mail parts nested more than " +
                            std::to_string(kMaxMimeNesting) + " levels deep");
}

}  // namespace fenru::scanner
