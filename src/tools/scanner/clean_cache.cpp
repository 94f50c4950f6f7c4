#include "tools/scanner/clean_cache.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "tools/scanner/byte_codec.h"
#include "tools/scanner/fast_checksum.h"
#include "tools/scanner/sha256.h"

namespace fenru::scanner {

namespace fs = std::filesystem;

namespace {

constexpr char kMagic[8] = {'F', 'E', 'N', 'R', 'U', 'C', 'L', 3};
// dev ino size mtime ctime profile members found; found: 0 clean, else 1 + the number of the
// record of findings, in the block after the entries.
constexpr std::size_t kEntryWords = 8;
constexpr std::size_t kEntryBytes = kEntryWords * 8;
constexpr std::size_t kHead = sizeof kMagic + 32 + 8;
constexpr std::size_t kSum = 32;

// What guards the record against damage: it is read whole at every start.
DatabaseDigest checksum(const void* p, std::size_t n) {
  Checksum sum;
  sum.add(p, n);
  return sum.done();
}

DatabaseDigest sha256(const void* p, std::size_t n) { return sha256Of(p, n); }

bool writeAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += std::size_t(n);
  }
  return true;
}

void put(std::vector<std::uint8_t>& out, std::uint64_t v) {
  const auto at = out.size();
  out.resize(at + 8);
  std::memcpy(out.data() + at, &v, 8);
}

std::uint64_t get(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The records of findings: per record a container flag and its findings, each its members and
// its signature, every string with its length before it.
void putFound(std::vector<std::uint8_t>& out, const KnownResult& k) {
  auto str = [&](const std::string& s) {
    put(out, s.size());
    out.insert(out.end(), s.begin(), s.end());
  };
  put(out, k.container);
  put(out, k.findings.size());
  for (const auto& f : k.findings) {
    put(out, f.members.size());
    for (const auto& m : f.members) str(m);
    str(f.signature);
  }
}

// nullopt when the bytes do not hold one whole record.
std::optional<KnownResult> getFound(const std::uint8_t*& p, const std::uint8_t* end) {
  bool ok = true;
  auto word = [&]() -> std::uint64_t {
    if (end - p < 8) return ok = false, 0;
    const auto v = get(p);
    p += 8;
    return v;
  };
  auto str = [&](std::string& s) {
    const auto n = word();
    if (!ok || n > std::uint64_t(end - p)) return void(ok = false);
    s.assign(reinterpret_cast<const char*>(p), n);
    p += n;
  };
  KnownResult k;
  k.container = word() != 0;
  const auto findings = word();
  if (!ok || findings == 0 || findings > std::uint64_t(end - p) / 16) return std::nullopt;
  k.findings.resize(findings);
  for (auto& f : k.findings) {
    const auto members = word();
    if (!ok || members > std::uint64_t(end - p) / 8) return std::nullopt;
    f.members.resize(members);
    for (auto& m : f.members) str(m);
    str(f.signature);
    if (!ok) return std::nullopt;
  }
  return k;
}

}  // namespace

FileStamp FileStamp::of(const struct stat& st) {
  return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::uint64_t(st.st_size),
          std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
          std::int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

CleanCache CleanCache::open(fs::path file, std::string_view databases, std::uint64_t profile,
                            std::int64_t runStartNs, bool allMatches) {
  CleanCache c;
  c.file_ = std::move(file);
  c.databases_ = sha256(databases.data(), databases.size());
  c.profile_ = profile;
  // A file found clean is clean either way; what an infected one is found for is not.
  c.foundProfile_ = allMatches ? profile ^ 0x9e3779b97f4a7c15ull : profile;
  c.runStartNs_ = runStartNs;
  // Mapped, not read: the entries are looked up where they lie.
  int fd = ::open(c.file_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return c;  // none yet
  c.dirty_ = true;       // whatever happens below, it is written afresh
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const std::size_t size = regular ? std::size_t(st.st_size) : 0;
  void* map = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0) : MAP_FAILED;
  ::close(fd);
  if (map == MAP_FAILED) {
    c.damaged_ = regular;  // an empty record is a damaged one
    return c;
  }
  c.map_ = std::shared_ptr<const void>(map, [size](const void* m) { ::munmap(const_cast<void*>(m), size); });
  const std::uint8_t* p = static_cast<const std::uint8_t*>(map);
  if (size >= sizeof kMagic && std::memcmp(p, kMagic, sizeof kMagic - 1) == 0 &&
      p[sizeof kMagic - 1] < std::uint8_t(kMagic[sizeof kMagic - 1]))
    return c;  // written by an earlier version: not damaged, only of no use
  if (size < kHead + kSum || std::memcmp(p, kMagic, sizeof kMagic) != 0) {
    c.damaged_ = true;
    return c;
  }
  const std::uint64_t count = get(p + sizeof kMagic + 32);
  const std::size_t blockAt = kHead + std::size_t(std::min<std::uint64_t>(count, kMaxEntries)) * kEntryBytes;
  if (count > kMaxEntries || size < blockAt + 8 + kSum || get(p + blockAt) != size - blockAt - 8 - kSum ||
      checksum(p, size - kSum) != *reinterpret_cast<const DatabaseDigest*>(p + size - kSum)) {
    c.damaged_ = true;
    return c;
  }
  if (std::memcmp(p + sizeof kMagic, c.databases_.data(), 32) != 0) return c;  // other databases
  std::vector<std::shared_ptr<const KnownResult>> found;
  for (const std::uint8_t *q = p + blockAt + 8, *end = p + size - kSum; q < end;) {
    auto k = getFound(q, end);
    if (!k) {
      c.damaged_ = true;
      return c;
    }
    found.push_back(std::make_shared<const KnownResult>(std::move(*k)));
  }
  // Every entry names a record of findings there is, and they are in order.
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* e = p + kHead + i * kEntryBytes;
    const bool ordered = i == 0 || !(mappedId(e) < mappedId(e - kEntryBytes));
    if (get(e + 56) > found.size() || !ordered) {
      c.damaged_ = true;  // not as this program writes it
      return c;
    }
  }
  c.dirty_ = false;
  c.mapped_ = p + kHead;
  c.mappedCount_ = std::size_t(count);
  c.found_ = std::move(found);
  return c;
}

namespace {
// Where the last look-up on this thread ended: the files of one folder tend to lie side by side
// in the record, so the next is most often found a step or two on.
thread_local std::size_t lastFound = 0;
}  // namespace

std::optional<CleanCache::Entry> CleanCache::find(const Id& id) const {
  if (!mapped_) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                               [](const auto& e, const Id& key) { return e.first < key; });
    if (it == entries_.end() || it->first != id) return std::nullopt;
    return it->second;
  }
  auto idAt = [&](std::size_t i) { return mappedId(mapped_ + i * kEntryBytes); };
  const std::size_t n = mappedCount_;
  if (n == 0) return std::nullopt;
  // Galloping from the last place found, then a binary search within the step.
  std::size_t lo = 0, hi = n;  // the first entry not below id lies in [lo, hi]
  std::size_t at = std::min(lastFound, n - 1);
  if (idAt(at) < id) {
    std::size_t step = 1;
    lo = at + 1;
    while (lo + step - 1 < n && idAt(lo + step - 1) < id) {
      lo += step;
      step *= 2;
    }
    hi = std::min(n, lo + step - 1);
  } else {
    std::size_t step = 1;
    hi = at;
    while (hi >= step && !(idAt(hi - step) < id)) {
      hi -= step;
      step *= 2;
    }
    lo = hi >= step ? hi - step + 1 : 0;
  }
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (idAt(mid) < id)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == n || idAt(lo) != id) return std::nullopt;
  lastFound = lo;
  return mappedEntry(mapped_ + lo * kEntryBytes);
}

CleanCache::Id CleanCache::mappedId(const std::uint8_t* e) { return Id{get(e), get(e + 8)}; }

CleanCache::Entry CleanCache::mappedEntry(const std::uint8_t* e) const {
  const std::uint64_t f = get(e + 56);
  return Entry{get(e + 16), std::int64_t(get(e + 24)), std::int64_t(get(e + 32)), get(e + 40), get(e + 48),
               false, f ? found_[f - 1] : nullptr};
}

// What save() merges into: the mapped entries as a list of their own.
void CleanCache::takeOverMapped() {
  if (!mapped_) return;
  entries_.reserve(mappedCount_);
  for (std::size_t i = 0; i < mappedCount_; ++i) {
    const std::uint8_t* e = mapped_ + i * kEntryBytes;
    entries_.push_back({mappedId(e), mappedEntry(e)});
  }
  mapped_ = nullptr;
  mappedCount_ = 0;
  found_.clear();
  map_.reset();
}

// The entry the record holds for the file as it is now, under the profile its verdict needs.
std::optional<CleanCache::Entry> CleanCache::current(const FileStamp& f) const {
  auto e = find({f.dev, f.ino});
  if (!e || e->size != f.size || e->mtimeNs != f.mtimeNs || e->ctimeNs != f.ctimeNs ||
      e->profile != (e->found ? foundProfile_ : profile_))
    return std::nullopt;
  return e;
}

std::optional<KnownResult> CleanCache::known(const FileStamp& f) const {
  const auto e = current(f);
  if (!e) return std::nullopt;
  KnownResult k;
  if (e->found) k = *e->found;
  k.members = e->members;  // kept in the entry, not in the record of findings
  return k;
}

std::optional<std::uint64_t> CleanCache::clean(const FileStamp& f) const {
  const auto e = current(f);
  if (!e || e->found) return std::nullopt;
  return e->members;
}

void CleanCache::remember(const FileStamp& f, std::uint64_t members) {
  if (f.ctimeNs > runStartNs_ - kSettleNs) return forget(f);
  changes_.push_back({{f.dev, f.ino}, Entry{f.size, f.mtimeNs, f.ctimeNs, profile_, members, true}});
}

void CleanCache::remember(const FileStamp& f, KnownResult found) {
  if (found.findings.empty()) return remember(f, found.members);
  if (f.ctimeNs > runStartNs_ - kSettleNs) return forget(f);
  const auto members = found.members;
  changes_.push_back({{f.dev, f.ino}, Entry{f.size, f.mtimeNs, f.ctimeNs, foundProfile_, members, true,
                                            std::make_shared<const KnownResult>(std::move(found))}});
}

void CleanCache::forget(const FileStamp& f) { changes_.push_back({{f.dev, f.ino}, std::nullopt}); }

void CleanCache::stillClean(const FileStamp& f) { stillClean_.push_back({f.dev, f.ino}); }

std::string CleanCache::save() {
  if (file_.empty()) return "no folder to keep it in";
  if (changes_.empty() && !dirty_) {  // the record on disk says it all already
    stillClean_.clear();
    return "";
  }
  takeOverMapped();
  for (const auto& id : stillClean_) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                               [](const auto& e, const Id& key) { return e.first < key; });
    if (it != entries_.end() && it->first == id) it->second.seen = true;
  }
  stillClean_.clear();
  if (!changes_.empty()) {
    // The last word on each file counts; merged into the sorted record.
    std::stable_sort(changes_.begin(), changes_.end(),
                     [](const Change& a, const Change& b) { return a.id < b.id; });
    std::vector<std::pair<Id, Entry>> merged;
    merged.reserve(entries_.size() + changes_.size());
    auto old = entries_.begin();
    for (std::size_t i = 0; i < changes_.size(); ++i) {
      if (i + 1 < changes_.size() && changes_[i + 1].id == changes_[i].id) continue;
      const Change& c = changes_[i];
      while (old != entries_.end() && old->first < c.id) merged.push_back(*old++);
      if (old != entries_.end() && old->first == c.id) ++old;
      if (c.entry) merged.push_back({c.id, *c.entry});
    }
    merged.insert(merged.end(), old, entries_.end());
    entries_ = std::move(merged);
    changes_.clear();
    dirty_ = true;
  }
  if (!dirty_) return "";
  if (entries_.size() > kMaxEntries) {  // the files of this run are kept first
    std::size_t drop = entries_.size() - kMaxEntries;
    std::erase_if(entries_, [&](const auto& e) { return !e.second.seen && drop && drop--; });
    // erase, not resize: Entry is not default-constructible where std::optional<Entry> is declared
    if (entries_.size() > kMaxEntries)
      entries_.erase(entries_.begin() + kMaxEntries, entries_.end());
  }
  const std::size_t count = entries_.size();
  std::vector<std::uint8_t> out(sizeof kMagic + databases_.size());
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  std::memcpy(out.data() + sizeof kMagic, databases_.data(), databases_.size());
  out.reserve(kHead + count * kEntryBytes + kSum);
  put(out, count);
  std::vector<std::uint8_t> block;
  std::uint64_t records = 0;
  for (const auto& [id, e] : entries_) {
    if (e.found) putFound(block, *e.found);
    for (std::uint64_t v : {id.dev, id.ino, e.size, std::uint64_t(e.mtimeNs),
                            std::uint64_t(e.ctimeNs), e.profile, e.members,
                            e.found ? ++records : 0})
      put(out, v);
  }
  put(out, block.size());
  out.insert(out.end(), block.begin(), block.end());
  const auto sum = checksum(out.data(), out.size());
  out.insert(out.end(), sum.begin(), sum.end());

  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  auto tmp = file_;
  tmp += ".XXXXXX";
  std::string name = tmp.string();
  int fd = ::mkstemp(name.data());
  if (fd < 0) return "cannot create " + fs::path(name).filename().string() + ": " + std::strerror(errno);
  bool ok = writeAll(fd, out);
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && ::rename(name.c_str(), file_.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(name.c_str());
    return "cannot write " + file_.filename().string() + ": " + std::strerror(saved);
  }
  dirty_ = false;
  return "";
}

bool isCleanRecord(std::span<const std::uint8_t> head, int fd) {
  if (head.size() < sizeof kMagic || std::memcmp(head.data(), kMagic, sizeof kMagic) != 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || std::uint64_t(st.st_size) < kHead + 8 + kSum) return false;
  const std::uint64_t size = std::uint64_t(st.st_size);
  std::uint8_t word[8];
  if (::pread(fd, word, 8, off_t(sizeof kMagic + 32)) != 8) return false;
  const std::uint64_t count = get(word);
  if (count > CleanCache::kMaxEntries) return false;
  const std::uint64_t blockAt = kHead + count * kEntryBytes;
  if (size < blockAt + 8 + kSum || ::pread(fd, word, 8, off_t(blockAt)) != 8 ||
      get(word) != size - blockAt - 8 - kSum)
    return false;
  // As open() checks it: the checksum of everything before it.
  Checksum sum;
  std::vector<std::uint8_t> buf(1 << 20);
  for (std::uint64_t at = 0; at < size - kSum;) {
    ssize_t n = ::pread(fd, buf.data(), std::min<std::uint64_t>(buf.size(), size - kSum - at), off_t(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sum.add(buf.data(), std::size_t(n));
    at += std::uint64_t(n);
  }
  std::uint8_t stored[kSum];
  return ::pread(fd, stored, kSum, off_t(size - kSum)) == ssize_t(kSum) &&
         std::memcmp(stored, sum.done().data(), kSum) == 0;
}

bool cachesMayLieIn(const fs::path& folder) {
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && ::access(folder.c_str(), W_OK) == 0;
}

fs::path cleanCacheFile(const fs::path& databaseFolder, const fs::path& userCache) {
  if (cachesMayLieIn(databaseFolder)) return databaseFolder / kCleanCacheName;
  if (userCache.empty()) return {};  // no record at all
  std::error_code ec;
  auto folder = fs::absolute(databaseFolder, ec);
  if (ec) folder = databaseFolder;
  const auto& s = folder.native();
  const auto sum = sha256(s.data(), s.size());
  return userCache / ("clean-" + hexText(std::span(sum).first(8)));
}

}  // namespace fenru::scanner
