#include "tools/scanner/signature_cache.h"

#include <hs/hs.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>

#include "tools/scanner/avc_format.h"
#include "tools/scanner/byte_codec.h"
#include "tools/scanner/clam_format.h"
#include "tools/scanner/clean_cache.h"
#include "tools/scanner/fast_checksum.h"
#include "tools/scanner/sha256.h"
#include "tools/scanner/shared_library.h"
#include "tools/scanner/side_by_side.h"

namespace fenru::scanner {

namespace fs = std::filesystem;

namespace {

// Header: magic, key, payload length, payload checksum (of its windows: fast_checksum.h),
// summary length, summary checksum; then the summary, then the payload.
constexpr char kMagic[8] = {'F', 'E', 'N', 'R', 'U', 'S', 'C', 4};
using Digest = std::array<std::uint8_t, 32>;
constexpr std::size_t kHeaderSize = sizeof kMagic + 32 + 8 + 32 + 8 + 32;
// Threads that check the payload's windows at a warm load.
constexpr std::size_t kCheckThreads = 6;
// The payload's tables are used where they lie: it starts on a boundary of this many bytes.
constexpr std::size_t kPayloadAlign = 64;
constexpr std::size_t payloadStart(std::uint64_t summaryLength) {
  return (kHeaderSize + summaryLength + kPayloadAlign - 1) / kPayloadAlign * kPayloadAlign;
}

class Sha256 {
 public:
  void add(const void* p, std::size_t n) { d_.add(p, n); }
  void add(const std::string& s) {
    std::uint64_t n = s.size();
    add(&n, sizeof n);
    add(s.data(), s.size());
  }
  void add(std::uint64_t v) { add(&v, sizeof v); }
  Digest done() { return d_.done(); }

 private:
  Sha256Digest d_;
};

Digest digestOf(const void* p, std::size_t n) {
  Sha256 h;
  h.add(p, n);
  return h.done();
}

bool isAvcName(const std::string& name) {
  if (name.size() < 5) return false;
  auto ext = name.substr(name.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::toupper(c); });
  return ext == ".AVC";
}

struct SourceFile {
  std::string name;
  std::string text;
};

bool readWhole(const fs::path& p, std::string& out) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  out.resize(std::size_t(st.st_size));
  std::size_t have = 0;
  for (;;) {
    if (have == out.size()) out.resize(out.size() + 65536);  // grew since the fstat
    ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      out.resize(have);
      ::close(fd);
      return n == 0;
    }
    have += std::size_t(n);
  }
}

// Calls f with whole lines, a few megabytes at a time, and the number of the first line.
template <typename F>
Result<void> readInPieces(const fs::path& p, F&& f, std::size_t pieceBytes = 16u << 20) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error{std::strerror(errno)};
  std::string buf;
  int line = 1;
  for (;;) {
    const std::size_t have = buf.size();
    buf.resize(have + pieceBytes);
    ssize_t n = ::read(fd, buf.data() + have, pieceBytes);
    if (n < 0 && errno == EINTR) {
      buf.resize(have);
      continue;
    }
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return Error{std::strerror(e)};
    }
    buf.resize(have + std::size_t(n));
    const bool end = n == 0;
    const std::size_t cut = end ? buf.size() : buf.rfind('\n');
    if (cut == std::string::npos) continue;  // no line end yet
    const std::size_t take = end ? cut : cut + 1;
    std::string_view piece(buf.data(), take);
    if (!piece.empty()) f(piece, line);
    line += int(std::count(piece.begin(), piece.end(), '\n'));
    buf.erase(0, take);
    if (end) break;
  }
  ::close(fd);
  return {};
}

// The summary block: its bytes, or nothing when the header does not hold for this key.
std::optional<std::vector<std::uint8_t>> readSummaryBlock(int fd, std::size_t size, const Digest& key,
                                                          std::uint64_t* payloadLength);

std::optional<CompiledDatabase> readCache(const fs::path& file, const Digest& key) {
  // Mapped, not read: the hash tables are used where they lie.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || std::size_t(st.st_size) < kHeaderSize) {
    ::close(fd);
    return std::nullopt;
  }
  const std::size_t size = std::size_t(st.st_size);
  std::uint64_t length = 0;
  auto summary = readSummaryBlock(fd, size, key, &length);
  if (!summary) {
    ::close(fd);
    return std::nullopt;
  }
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return std::nullopt;
  ::madvise(map, size, MADV_SEQUENTIAL);
  std::shared_ptr<const void> keep(map, [size](const void* p) { ::munmap(const_cast<void*>(p), size); });
  const auto* p = static_cast<const std::uint8_t*>(map);
  const std::size_t start = payloadStart(summary->size());
  // Checked a window at a time, each let go after: the tables are used where they lie, and only
  // the pages a scan needs should stay in memory. The windows side by side, and beside them the
  // payload read: a damaged payload is only ever parsed, never used.
  constexpr std::size_t kWindow = WindowedChecksum::kWindow;
  std::vector<std::array<std::uint8_t, 32>> sums(std::max<std::size_t>(1, (length + kWindow - 1) / kWindow));
  std::optional<CompiledDatabase> db;
  sideBySide(sums.size() + 1, 1 + coresUpTo(kCheckThreads), [&](std::size_t k) {
    if (k == 0) {
      db = CompiledDatabase::deserialize({p + start, length}, keep);
      return;
    }
    const std::size_t at = (k - 1) * kWindow, n = std::min<std::size_t>(kWindow, length - at);
    Checksum sum;
    sum.add(p + start + at, n);
    sums[k - 1] = sum.done();
    const std::size_t pageEnd = (start + at + n) / 4096 * 4096;
    const std::size_t pageStart = (start + at) / 4096 * 4096;
    if (pageEnd > pageStart)
      ::madvise(const_cast<std::uint8_t*>(p) + pageStart, pageEnd - pageStart, MADV_DONTNEED);
  });
  const bool sound = std::memcmp(p + 48, WindowedChecksum::combine(sums).data(), 32) == 0;
  if (!sound) return std::nullopt;
  ::madvise(map, size, MADV_RANDOM);
  return db;
}

std::optional<std::vector<std::uint8_t>> readSummaryBlock(int fd, std::size_t size, const Digest& key,
                                                          std::uint64_t* payloadLength) {
  std::uint8_t h[kHeaderSize];
  if (size < kHeaderSize || ::pread(fd, h, kHeaderSize, 0) != ssize_t(kHeaderSize)) return std::nullopt;
  if (std::memcmp(h, kMagic, sizeof kMagic) != 0 || std::memcmp(h + 8, key.data(), 32) != 0)
    return std::nullopt;
  std::uint64_t length = 0, summaryLength = 0;
  std::memcpy(&length, h + 40, 8);
  std::memcpy(&summaryLength, h + 80, 8);
  if (summaryLength > size - kHeaderSize || payloadStart(summaryLength) > size ||
      length != size - payloadStart(summaryLength))
    return std::nullopt;
  std::vector<std::uint8_t> block(summaryLength);
  if (summaryLength && ::pread(fd, block.data(), summaryLength, off_t(kHeaderSize)) != ssize_t(summaryLength))
    return std::nullopt;
  Checksum sum;
  sum.add(block.data(), block.size());
  if (std::memcmp(h + 88, sum.done().data(), 32) != 0) return std::nullopt;
  *payloadLength = length;
  return block;
}

// Feeds bytes [from, to) of the file to f, a piece at a time; false when they cannot be read.
template <typename F>
bool readRange(int fd, std::uint64_t from, std::uint64_t to, F&& f) {
  std::vector<std::uint8_t> buf(1 << 20);
  while (from < to) {
    ssize_t n = ::pread(fd, buf.data(), std::min<std::uint64_t>(buf.size(), to - from), off_t(from));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    f(buf.data(), std::size_t(n));
    from += std::uint64_t(n);
  }
  return true;
}

std::vector<std::uint8_t> writeSummary(const DatabaseSummary& s) {
  ByteWriter w;
  w.u64(s.signatureCount);
  w.u32(std::uint32_t(s.databaseFiles));
  writeNotes(w, s.diagnostics, s.unsupported);
  return std::move(w.data());
}

std::optional<DatabaseSummary> readSummary(std::span<const std::uint8_t> block) {
  ByteReader r(block);
  DatabaseSummary s;
  s.signatureCount = r.u64();
  s.databaseFiles = int(r.u32());
  readNotes(r, s.diagnostics, s.unsupported);
  if (!r.ok() || !r.atEnd()) return std::nullopt;
  return s;
}

// The hash tables written out, as HashTable::write writes them at offset 0, in a file of no
// name: the millions of hashes wait there, not in memory, while the engine is compiled.
class HashScratch {
 public:
  HashScratch() = default;
  HashScratch(const HashScratch&) = delete;
  HashScratch& operator=(const HashScratch&) = delete;
  ~HashScratch() {
    if (fd_ >= 0) ::close(fd_);
  }
  // False (nothing kept) when no folder of these takes the whole table.
  bool write(const HashTable& table, const std::vector<fs::path>& folders) {
    for (const auto& dir : folders) {
      if (dir.empty()) continue;
      std::string path = (dir / ".fenru-hashes-XXXXXX").string();
      int fd = ::mkostemp(path.data(), O_CLOEXEC);
      if (fd < 0) continue;
      ::unlink(path.c_str());
      bool ok = true;
      std::size_t offset = 0;
      table.write([&](std::span<const std::uint8_t> b) {
        for (std::size_t at = 0; ok && at < b.size();) {
          ssize_t n = ::write(fd, b.data() + at, b.size() - at);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) ok = false;
          else at += std::size_t(n);
        }
      }, offset);
      if (ok) {
        fd_ = fd;
        size_ = offset;
        return true;
      }
      ::close(fd);
    }
    return false;
  }
  // The tables as a view of the file, mapped; keep holds the mapping.
  std::optional<HashTable> map(std::shared_ptr<const void>& keep) const {
    if (size_ == 0) return std::nullopt;
    void* m = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (m == MAP_FAILED) return std::nullopt;
    const std::size_t size = size_;
    keep = std::shared_ptr<const void>(m, [size](const void* p) { ::munmap(const_cast<void*>(p), size); });
    std::size_t used = 0;
    return HashTable::read({static_cast<const std::uint8_t*>(m), size_}, used);
  }
  // Every byte, a piece at a time through a small buffer (the mapping is left untouched).
  bool copyTo(const std::function<void(std::span<const std::uint8_t>)>& sink) const {
    std::vector<std::uint8_t> buf(4u << 20);
    for (std::size_t at = 0; at < size_;) {
      ssize_t n = ::pread(fd_, buf.data(), std::min(buf.size(), size_ - at), off_t(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      sink({buf.data(), std::size_t(n)});
      at += std::size_t(n);
    }
    return true;
  }

 private:
  int fd_ = -1;
  std::size_t size_ = 0;
};

// scratch: where db's hash tables were written (db's own are then a view of it).
std::string writeCache(const fs::path& file, const Digest& key, const CompiledDatabase& db,
                       const HashScratch* scratch = nullptr) {
  // Written under a temporary name and renamed, so a reader never sees half a cache; the
  // header, which holds the checksum of what follows, is written last.
  auto tmp = file;
  tmp += ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return "cannot create " + tmp.filename().string();
    const char blank[kHeaderSize] = {};
    out.write(blank, kHeaderSize);
    const auto summary = writeSummary(summaryOf(db));
    out.write(reinterpret_cast<const char*>(summary.data()), std::streamsize(summary.size()));
    const char pad[kPayloadAlign] = {};
    out.write(pad, std::streamsize(payloadStart(summary.size()) - kHeaderSize - summary.size()));
    Checksum summarySum;
    summarySum.add(summary.data(), summary.size());
    const auto summaryDigest = summarySum.done();
    const std::uint64_t summaryLength = summary.size();
    WindowedChecksum sum;
    std::uint64_t length = 0;
    auto sink = [&](std::span<const std::uint8_t> b) {
      sum.add(b.data(), b.size());
      length += b.size();
      out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    };
    bool copied = true;
    if (!scratch) {
      db.serialize(sink);
    } else {
      // The same bytes as serialize(): the tables start on an 8-byte boundary.
      const std::size_t offset = db.serializeAllButHashes(sink);
      static const std::uint8_t kZeros[8] = {};
      if (offset % 8) sink({kZeros, 8 - offset % 8});
      copied = scratch->copyTo(sink);
    }
    const auto digest = sum.done();
    out.seekp(0);
    out.write(kMagic, sizeof kMagic);
    out.write(reinterpret_cast<const char*>(key.data()), 32);
    out.write(reinterpret_cast<const char*>(&length), 8);
    out.write(reinterpret_cast<const char*>(digest.data()), 32);
    out.write(reinterpret_cast<const char*>(&summaryLength), 8);
    out.write(reinterpret_cast<const char*>(summaryDigest.data()), 32);
    out.close();
    if (!out || !copied) {
      std::error_code ec;
      fs::remove(tmp, ec);
      return "cannot write " + tmp.filename().string();
    }
  }
  std::error_code ec;
  fs::rename(tmp, file, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return "cannot rename the cache: " + ec.message();
  }
  return "";
}

}  // namespace

bool isCompiledCache(std::span<const std::uint8_t> head, int fd) {
  if (head.size() < sizeof kMagic || std::memcmp(head.data(), kMagic, sizeof kMagic) != 0) return false;
  struct stat st {};
  std::uint8_t h[kHeaderSize];
  if (::fstat(fd, &st) != 0 || std::size_t(st.st_size) < kHeaderSize ||
      ::pread(fd, h, kHeaderSize, 0) != ssize_t(kHeaderSize))
    return false;
  // Whole as written, whatever databases it was compiled from: both checksums hold.
  Digest key;
  std::memcpy(key.data(), h + 8, 32);
  std::uint64_t length = 0;
  auto summary = readSummaryBlock(fd, std::size_t(st.st_size), key, &length);
  if (!summary) return false;
  WindowedChecksum sum;
  const std::uint64_t start = payloadStart(summary->size());
  return readRange(fd, start, start + length, [&](const std::uint8_t* p, std::size_t n) { sum.add(p, n); }) &&
         std::memcmp(h + 48, sum.done().data(), 32) == 0;
}

std::vector<fs::path> databaseFolders(std::string_view list) {
  std::vector<fs::path> out;
  while (!list.empty()) {
    auto colon = list.find(':');
    auto one = list.substr(0, colon);
    if (!one.empty()) out.emplace_back(std::string(one));
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return out;
}

fs::path userCacheFolder(const Environment& env) {
  if (auto x = env.get("XDG_CACHE_HOME"); x && !x->empty() && fs::path(*x).is_absolute())
    return fs::path(*x) / "fenru";
  if (auto home = env.get("HOME"); home && !home->empty()) return fs::path(*home) / ".cache" / "fenru";
  return {};
}

struct DatabasePlan {
  struct Source {
    fs::path path;
    std::string name;  // as shown in messages
    bool avc = false;
  };
  std::vector<Source> sources;
  Digest key{};
  fs::path cacheFile, userFile, userCache;
  bool beside = false;  // cacheFile is set: its folder is the user's alone
  bool pua = false;
};

DatabaseSummary summaryOf(const CompiledDatabase& db) {
  return {db.signatureCount(), db.databaseFiles(), db.diagnostics(), db.unsupported()};
}

namespace {

// Why an entry named like a database is none.
std::string notAFile(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISLNK(st.st_mode) && ::stat(p.c_str(), &st) != 0)
    return errno == ELOOP ? "a symbolic link loop" : "a broken symbolic link";
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  return "not a regular file";
}

std::string placeText(const DatabasePlace& p) {
  switch (p.kind) {
    case DatabasePlace::Kind::Own: return p.path.string() + " (the scanner's folder)";
    case DatabasePlace::Kind::Setting: return p.path.string() + " (FENRU_SCAN_DATABASES)";
    case DatabasePlace::Kind::Named: return p.path.string() + " (-d)";
  }
  return p.path.string();
}

}  // namespace

Result<PlannedDatabases> planDatabases(const fs::path& folder, const std::vector<fs::path>& more,
                                       const fs::path& userCache, bool pua) {
  std::vector<DatabasePlace> places{{folder, DatabasePlace::Kind::Own}};
  for (const auto& m : more) places.push_back({m, DatabasePlace::Kind::Setting});
  return planDatabases(places, userCache, pua);
}

Result<PlannedDatabases> planDatabases(const std::vector<DatabasePlace>& places, const fs::path& userCache,
                                       bool pua) {
  using Source = DatabasePlan::Source;
  using Kind = DatabasePlace::Kind;
  auto plan = std::make_shared<DatabasePlan>();
  auto& sources = plan->sources;
  PlannedDatabases out;
  auto isDatabase = [](const std::string& name, bool avc) { return (avc && isAvcName(name)) || isClamDatabaseName(name); };
  auto list = [&](const fs::path& dir, bool avc, bool bareNames) -> Result<void> {
    std::vector<Source> found;
    std::vector<std::string> notes;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code fileEc;
      const auto name = it->path().filename().string();
      if (!isDatabase(name, avc)) continue;
      const std::string shown = bareNames ? name : it->path().string();
      if (it->is_regular_file(fileEc))
        found.push_back({it->path(), shown, avc && isAvcName(name)});
      else
        notes.push_back("Database " + shown + ": " + notAFile(it->path()) + ", not a file - skipped");
    }
    if (ec) return Error{"cannot list the databases in " + dir.string() + ": " + ec.message()};
    std::sort(found.begin(), found.end(), [](const Source& x, const Source& y) { return x.path < y.path; });
    std::sort(notes.begin(), notes.end());
    out.notes.insert(out.notes.end(), notes.begin(), notes.end());
    sources.insert(sources.end(), found.begin(), found.end());
    return {};
  };
  for (const auto& place : places) {
    if (place.kind == Kind::Own) {
      if (auto r = list(place.path, true, true); !r) return r.error();
      continue;
    }
    struct stat st {};
    if (place.kind == Kind::Named && ::stat(place.path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      const auto name = place.path.filename().string();
      if (!S_ISREG(st.st_mode))
        out.problems.push_back("cannot read " + place.path.string() + ": " + notAFile(place.path) + ", not a file");
      else if (!isDatabase(name, true))
        out.problems.push_back("cannot read " + place.path.string() + ": not a database of any kind read here");
      else
        sources.push_back({place.path, place.path.string(), isAvcName(name)});
      continue;
    }
    if (auto r = list(place.path, place.kind == Kind::Named, false); !r) out.problems.push_back(r.error().message);
  }
  if (sources.empty()) {
    std::string where;
    for (const auto& p : places) where += (where.empty() ? "" : ", ") + placeText(p);
    return Error{"no signature databases found in " + where + "; read are *.AVC (beside the scanner and with -d) and " +
                 clamDatabaseKinds()};
  }

  // The key names every file by name, size, times and identity: a file edited in place changes
  // its change time even when its modification time is put back.
  Sha256 key;
  // The version changes whenever the same databases may find other things (boundaries on the
  // edges, expression grouping, ELF and Mach-O offsets, regular-expression subsignatures: 3;
  // the other scanner's PE sections, containers and signature kinds: 4), so that no file is
  // taken as known from what an older engine found.
  key.add(std::string("fenru signature cache 4"));
  key.add(std::uint64_t(pua));
  key.add(std::string(hs_version()));
  hs_platform_info_t platform{};
  if (hs_populate_platform(&platform) == HS_SUCCESS) {
    key.add(std::uint64_t(platform.tune));
    key.add(std::uint64_t(platform.cpu_features));
  }
  auto nanos = [](const timespec& t) { return std::uint64_t(t.tv_sec) * 1000000000u + std::uint64_t(t.tv_nsec); };
  for (const auto& s : sources) {
    struct stat st {};
    if (::stat(s.path.c_str(), &st) != 0)
      return Error{"cannot read " + s.name + ": " + std::strerror(errno)};
    key.add(s.path.string());
    key.add(std::uint64_t(st.st_size));
    key.add(nanos(st.st_mtim));
    key.add(nanos(st.st_ctim));
    key.add(std::uint64_t(st.st_ino));
    key.add(std::uint64_t(st.st_dev));
  }
  const Digest cacheKey = key.done();
  out.digest = hexText(cacheKey);
  // Beside the first databases where that folder is the user's alone; else, and when that
  // cannot be written, in the user's cache folder under a name of its own for that folder.
  // With the databases of possibly unwanted applications, a cache of their own: a run with
  // and one without them do not compile each other's away. Both are the scanner's own files.
  const fs::path folder = sources.front().path.parent_path();
  const bool beside = cachesMayLieIn(folder);
  fs::path userBase;
  if (!userCache.empty()) {
    std::error_code ec;
    auto absolute = fs::absolute(folder, ec);
    auto sum = digestOf(absolute.c_str(), absolute.native().size());
    userBase = userCache / ("sigcache-" + hexText(std::span(sum).first(8)));
  }
  auto named = [](const fs::path& base, bool withPua) {
    auto p = base;
    if (withPua) p += "-pua";
    return p;
  };
  const auto cacheFile = beside ? named(folder / kCacheFileName, pua) : fs::path();
  const fs::path userFile = userBase.empty() ? fs::path() : named(userBase, pua);
  for (const bool withPua : {pua, !pua}) {
    if (beside) out.cacheFiles.push_back(named(folder / kCacheFileName, withPua));
    if (!userBase.empty()) out.cacheFiles.push_back(named(userBase, withPua));
  }
  out.recordFile = cleanCacheFile(folder, userCache);
  plan->key = cacheKey;
  plan->cacheFile = cacheFile;
  plan->beside = beside;
  plan->userFile = userFile;
  plan->userCache = userCache;
  plan->pua = pua;
  out.plan = std::move(plan);
  return out;
}

std::optional<DatabaseSummary> cachedSummary(const PlannedDatabases& planned) {
  const auto& plan = *planned.plan;
  for (const auto& file : {plan.cacheFile, plan.userFile}) {
    if (file.empty()) continue;
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    std::optional<std::vector<std::uint8_t>> block;
    std::uint64_t length = 0;
    if (::fstat(fd, &st) == 0) block = readSummaryBlock(fd, std::size_t(st.st_size), plan.key, &length);
    ::close(fd);
    if (block)
      if (auto summary = readSummary(*block)) return summary;
  }
  return std::nullopt;
}

Result<LoadedDatabases> loadDatabases(const fs::path& folder, const std::vector<fs::path>& more,
                                      const fs::path& userCache) {
  auto planned = planDatabases(folder, more, userCache);
  if (!planned) return planned.error();
  return loadPlanned(*planned);
}

Result<LoadedDatabases> loadPlanned(const PlannedDatabases& planned) {
  using Source = DatabasePlan::Source;
  const auto& plan = *planned.plan;
  const auto& sources = plan.sources;
  const auto& cacheKey = plan.key;
  const auto& cacheFile = plan.cacheFile;
  const auto& userFile = plan.userFile;
  const auto& userCache = plan.userCache;
  LoadedDatabases out;
  out.digest = planned.digest;
  out.problems = planned.problems;
  for (const auto& file : {cacheFile, userFile}) {
    if (file.empty()) continue;
    if (auto cached = readCache(file, cacheKey)) {
      out.db = std::move(*cached);
      out.fromCache = true;
      return out;
    }
  }

  SignatureSet set;
  // Ignore lists act on every other file, so they are read first.
  Ignores ignores;
  for (const auto& s : sources) {
    if (s.avc || (clamKind(s.name) != ".ign" && clamKind(s.name) != ".ign2")) continue;
    std::string text;
    if (!readWhole(s.path, text)) return Error{"cannot read " + s.name + ": " + std::strerror(errno)};
    collectIgnores(s.name, text, ignores);
  }
  // The hash lists, loose or in containers, are read first and written to a scratch file: the
  // millions of hashes are out of memory before the engine's compile takes its share.
  const bool pua = plan.pua;
  auto hashKind = [pua](std::string_view kind) {
    if (pua && !puaForm(kind).empty()) kind = puaForm(kind);
    return kind == ".hdb" || kind == ".hsb" || kind == ".mdb" || kind == ".msb" || kind == ".fp" ||
           kind == ".sfp" || kind == ".imp";
  };
  // Members read as a container streams: hash lists, and what is only counted.
  auto streamed = [&](std::string_view kind) { return hashKind(kind) || (!pua && !puaForm(kind).empty()); };
  auto readLoose = [&](const Source& s, SignatureSet& into) -> Result<void> {
    // A piece at a time: the largest files hold millions of lines. Once a piece is not text,
    // neither is the rest.
    bool text = true;
    // A rule file is compiled whole.
    if (const auto k = clamKind(s.name); k == ".yar" || k == ".yara") {
      std::string whole;
      if (!readWhole(s.path, whole)) return Error{"cannot read " + s.name + ": " + std::strerror(errno)};
      readClamText(s.name, k, whole, ignores, into, 1, pua);
      ++into.databaseFiles;
      return {};
    }
    if (auto r = readInPieces(s.path, [&](std::string_view piece, int firstLine) {
          if (text) text = readClamText(s.name, clamKind(s.name), piece, ignores, into, firstLine, pua);
        });
        !r)
      return Error{"cannot read " + s.name + ": " + r.error().message};
    ++into.databaseFiles;
    return {};
  };
  // A hash list's lines stand alone: its pieces are read in turn, parsed side by side and
  // joined in the order of the file. Few pieces at a time, small ones, keep the memory down.
  auto readHashList = [&](const Source& s, SignatureSet& into) -> Result<void> {
    const std::size_t threads = coresUpTo(8);
    struct Piece {
      std::string text;
      int firstLine = 0;
      SignatureSet set;
      bool wasText = true;
    };
    bool text = true;  // once a piece is not text, neither is the rest
    std::vector<Piece> round;
    // Room for as many lines as the file could hold, for the kinds it holds: no line is
    // shorter than its hash and three more characters.
    std::error_code sizeEc;
    const auto bytes = std::size_t(fs::file_size(s.path, sizeEc));
    if (!sizeEc) {
      using K = HashSignature::Kind;
      using S = HashSignature::Scope;
      auto k = clamKind(s.name);
      if (!puaForm(k).empty()) k = std::string(puaForm(k));
      const S scope = k == ".mdb" || k == ".msb" ? S::Section
                      : k == ".fp" || k == ".sfp" ? S::Allow
                      : k == ".imp"               ? S::Imports
                                                  : S::File;
      const bool md5 = k == ".hdb" || k == ".mdb" || k == ".fp";
      if (md5) {
        into.hashes.reserve(scope, K::Md5, bytes / 35, 0);
      } else {
        into.hashes.reserve(scope, K::Sha1, bytes / 43, 0);
        into.hashes.reserve(scope, K::Sha256, bytes / 67, 0);
      }
      into.hashes.reserve(scope, K::Md5, 0, bytes);
    }
    auto parse = [&] {
      sideBySide(round.size(), threads, [&](std::size_t k) {
        auto& p = round[k];
        p.wasText = readClamText(s.name, clamKind(s.name), p.text, ignores, p.set, p.firstLine, pua);
        p.text = std::string();
      });
      for (auto& p : round) {
        if (!text) break;
        into.hashes.addAll(p.set.hashes);
        for (auto& d : p.set.diagnostics) into.diagnostics.push_back(std::move(d));
        for (const auto& u : p.set.unsupported) into.skip(u.kind, u.count);
        text = p.wasText;
      }
      round.clear();
    };
    auto r = readInPieces(
        s.path,
        [&](std::string_view piece, int firstLine) {
          if (!text) return;
          round.push_back({std::string(piece), firstLine, {}, true});
          if (round.size() == threads) parse();
        },
        2u << 20);
    parse();
    if (!r) return Error{"cannot read " + s.name + ": " + r.error().message};
    ++into.databaseFiles;
    return {};
  };
  // What the first pass leaves of a container for the second: its other members, or why it
  // was refused. Its hash lists are read as it streams, into a set of its own until all of it
  // held.
  struct Unpacked {
    std::vector<HeldMember> members;
    std::string refused;
  };
  std::vector<Unpacked> unpacked(sources.size());
  SignatureSet hashes;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const auto& s = sources[i];
    if (s.avc) continue;
    if (hashKind(clamKind(s.name))) {
      if (auto r = readHashList(s, hashes); !r) return r.error();
      continue;
    }
    if (!isClamContainerName(s.name)) continue;
    const int fd = ::open(s.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error{"cannot read " + s.name + ": " + std::strerror(errno)};
    SignatureSet own;
    auto r = readContainerInto(s.name, ContainerBytes{fd, {}}, ignores, streamed, own, unpacked[i].members, pua);
    ::close(fd);
    if (!r) {
      unpacked[i] = Unpacked{{}, r.error().message};
      continue;
    }
    hashes.hashes.addAll(own.hashes);
    for (auto& d : own.diagnostics) hashes.diagnostics.push_back(std::move(d));
    for (const auto& u : own.unsupported) hashes.skip(u.kind, u.count);
  }
  hashes.hashes.sort();
  HashScratch scratch;
  std::error_code tmpEc;
  const auto tmpDir = fs::temp_directory_path(tmpEc);
  const bool scratched = !hashes.hashes.empty() &&
                         scratch.write(hashes.hashes, {plan.beside ? cacheFile.parent_path() : fs::path(), userCache, tmpDir});
  if (scratched) {
    hashes.hashes = HashTable();
    ::malloc_trim(0);
  }

  for (std::size_t i = 0; i < sources.size(); ++i) {
    const auto& s = sources[i];
    if (!s.avc && hashKind(clamKind(s.name))) continue;
    if (!s.avc && !isClamContainerName(s.name)) {
      if (auto r = readLoose(s, set); !r) return r.error();
      continue;
    }
    if (s.avc) {
      std::string text;
      if (!readWhole(s.path, text)) return Error{"cannot read " + s.name + ": " + std::strerror(errno)};
      addAvcText(s.name, text, set);
      continue;
    }
    auto& u = unpacked[i];
    ++set.databaseFiles;
    if (!u.refused.empty()) {
      set.diagnostics.push_back({s.name, 0, "container refused: " + u.refused});
      continue;
    }
    for (const auto& m : u.members)
      readClamText(s.name + "/" + m.name, clamKind(m.name), m.bytes, *m.ignores, set, 1, pua);
    u = Unpacked();
  }
  out.db = CompiledDatabase::build(std::move(set));
  ::malloc_trim(0);
  std::shared_ptr<const void> mapping;
  if (scratched) {
    auto view = scratch.map(mapping);
    if (!view) return Error{"cannot map the hash tables: " + std::string(std::strerror(errno))};
    hashes.hashes = std::move(*view);
  }
  // A view of the scratch file stays one only where no other hashes (those of *.AVC files) join it.
  const bool viewed = scratched && out.db.signatures().hashes.empty();
  out.db.addHashes(std::move(hashes), mapping);
  const HashScratch* from = viewed ? &scratch : nullptr;
  if (libraryMissed()) {
    out.cacheNote = kNotWhole;
    return out;
  }
  out.cacheNote = plan.beside ? writeCache(cacheFile, cacheKey, out.db, from)
                                      : "the databases' folder is not the user's alone";
  if (!out.cacheNote.empty() && !userFile.empty()) {
    std::error_code ec;
    fs::create_directories(userCache, ec);
    auto second = writeCache(userFile, cacheKey, out.db, from);
    out.cacheNote = second.empty() ? "" : out.cacheNote + "; " + second;
  }
  return out;
}

const std::string& databasesDigest(const LoadedDatabases& loaded) { return loaded.digest; }

}  // namespace fenru::scanner
