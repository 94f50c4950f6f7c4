#include "tools/scanner/clean_cache.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace fenru::scanner {

namespace fs = std::filesystem;

namespace {

constexpr char kMagic[8] = {'F', 'E', 'N', 'R', 'U', 'C', 'L', 1};
constexpr std::size_t kEntryWords = 7;  // dev ino size mtime ctime profile members
constexpr std::size_t kEntryBytes = kEntryWords * 8;
constexpr std::size_t kHead = sizeof kMagic + 32 + 8;
constexpr std::size_t kSum = 32;

DatabaseDigest sha256(const void* p, std::size_t n) {
  DatabaseDigest d{};
  unsigned len = 0;
  EVP_Digest(p, n, d.data(), &len, EVP_sha256(), nullptr);
  return d;
}

bool readAll(const fs::path& file, std::vector<std::uint8_t>& out) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    out.resize(std::size_t(st.st_size));
    std::size_t have = 0;
    while (ok && have < out.size()) {
      ssize_t n = ::read(fd, out.data() + have, out.size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ok = false;
      else have += std::size_t(n);
    }
  }
  ::close(fd);
  return ok;
}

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

std::string hex(const DatabaseDigest& d, std::size_t bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < bytes; ++i) {
    s += kHex[d[i] >> 4];
    s += kHex[d[i] & 15];
  }
  return s;
}

}  // namespace

FileStamp FileStamp::of(const struct stat& st) {
  return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::uint64_t(st.st_size),
          std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
          std::int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

CleanCache CleanCache::open(fs::path file, std::string_view databases, std::uint64_t profile,
                            std::int64_t runStartNs) {
  CleanCache c;
  c.file_ = std::move(file);
  c.databases_ = sha256(databases.data(), databases.size());
  c.profile_ = profile;
  c.runStartNs_ = runStartNs;
  std::vector<std::uint8_t> bytes;
  if (!readAll(c.file_, bytes)) return c;  // none yet
  c.dirty_ = true;                         // whatever happens below, it is written afresh
  const std::uint8_t* p = bytes.data();
  if (bytes.size() < kHead + kSum || std::memcmp(p, kMagic, sizeof kMagic) != 0) {
    c.damaged_ = true;
    return c;
  }
  const std::uint64_t count = get(p + sizeof kMagic + 32);
  if (count > kMaxEntries || bytes.size() != kHead + count * kEntryBytes + kSum ||
      sha256(p, bytes.size() - kSum) != *reinterpret_cast<const DatabaseDigest*>(p + bytes.size() - kSum)) {
    c.damaged_ = true;
    return c;
  }
  if (std::memcmp(p + sizeof kMagic, c.databases_.data(), 32) != 0) return c;  // other databases
  c.dirty_ = false;
  c.entries_.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* e = p + kHead + i * kEntryBytes;
    c.entries_.push_back({{get(e), get(e + 8)},
                          Entry{get(e + 16), std::int64_t(get(e + 24)), std::int64_t(get(e + 32)),
                                get(e + 40), get(e + 48)}});
  }
  auto byId = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(c.entries_.begin(), c.entries_.end(), byId)) {
    c.entries_.clear();  // not as this program writes it
    c.damaged_ = c.dirty_ = true;
  }
  return c;
}

const CleanCache::Entry* CleanCache::find(const Id& id) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                             [](const auto& e, const Id& key) { return e.first < key; });
  return it != entries_.end() && it->first == id ? &it->second : nullptr;
}

std::optional<std::uint64_t> CleanCache::clean(const FileStamp& f) const {
  const Entry* e = find({f.dev, f.ino});
  if (!e || e->size != f.size || e->mtimeNs != f.mtimeNs || e->ctimeNs != f.ctimeNs ||
      e->profile != profile_)
    return std::nullopt;
  return e->members;
}

void CleanCache::remember(const FileStamp& f, std::uint64_t members) {
  if (f.ctimeNs > runStartNs_ - kSettleNs) return forget(f);
  changes_.push_back({{f.dev, f.ino}, Entry{f.size, f.mtimeNs, f.ctimeNs, profile_, members, true}});
}

void CleanCache::forget(const FileStamp& f) { changes_.push_back({{f.dev, f.ino}, std::nullopt}); }

void CleanCache::stillClean(const FileStamp& f) { stillClean_.push_back({f.dev, f.ino}); }

std::string CleanCache::save() {
  if (changes_.empty() && !dirty_) {  // the record on disk says it all already
    stillClean_.clear();
    return "";
  }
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
  for (const auto& [id, e] : entries_) {
    for (std::uint64_t v : {id.dev, id.ino, e.size, std::uint64_t(e.mtimeNs),
                            std::uint64_t(e.ctimeNs), e.profile, e.members})
      put(out, v);
  }
  const auto sum = sha256(out.data(), out.size());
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

fs::path cleanCacheFile(const fs::path& databaseFolder, const fs::path& userCache) {
  if (::access(databaseFolder.c_str(), W_OK) == 0 || userCache.empty())
    return databaseFolder / kCleanCacheName;  // beside, or nowhere else: saving says why not
  std::error_code ec;
  auto folder = fs::absolute(databaseFolder, ec);
  if (ec) folder = databaseFolder;
  const auto& s = folder.native();
  return userCache / ("clean-" + hex(sha256(s.data(), s.size()), 8));
}

}  // namespace fenru::scanner
