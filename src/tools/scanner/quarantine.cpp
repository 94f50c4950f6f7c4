/*
 * Moves files into a quarantine folder and back, with a text index that records where each came
 * from. A copy carries a header with its length and SHA-256, and is read back before anything
 * relies on it. put and restore hold a lock on the folder throughout, and both delete their source
 * only after the new file, the index and the folder entry have been written out. The index is
 * replaced as a whole, so each change first reads all of it. Other functions recognise copies by
 * header or by index entry.
 */
#include "tools/scanner/quarantine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>

#include "dos/drive_map.h"
#include "dos/sync_folder.h"
#include "dos/unique_fd.h"
#include "tools/scanner/byte_codec.h"
#include "tools/scanner/digest_library.h"
#include "tools/scanner/sha256.h"

namespace fenru::scanner {

namespace fs = std::filesystem;

namespace {

// Reads errno, so call it before any clean-up that could change it.
std::string why() { return std::strerror(errno); }

// Tab, CR, LF and '%' as %09 %0D %0A %25: DOS paths keep their backslashes as they are.
std::string escaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\t' || c == '\r' || c == '\n' || c == '%') {
      // Room for exactly '%', two hex digits and the NUL.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

// nullopt for anything the index never writes: a lone %, digits that are not hex, a NUL.
std::optional<std::string> unescaped(std::string_view s) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must be there: "%4" at the end of the text is refused, "%41" gives 'A'.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = digit(s[i + 1]), lo = digit(s[i + 2]);
    // %00 is refused because these texts become C path strings, which a NUL would cut short.
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    out += char(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Copies in to out (when out >= 0) and returns the SHA-256 of what was read, and its length.
Result<std::pair<std::string, std::uint64_t>> copyHashing(int in, int out) {
  // Reading starts at the descriptor's current offset, so callers seek first; an out below 0 only
  // hashes.
  RunningDigest sha256;
  if (!sha256.start(kSha256)) return Error{digestLibrary() ? "cannot compute SHA-256" : kNoDigestLibrary};
  std::uint64_t total = 0;
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{"read error (" + why() + ")"};
    if (n == 0) break;
    if (!sha256.add(buf.data(), std::size_t(n))) return Error{"cannot compute SHA-256"};
    total += std::uint64_t(n);
    // write may take only part of the buffer, so the rest is offered again until all n bytes are
    // out.
    for (ssize_t done = 0; out >= 0 && done < n;) {
      ssize_t w = ::write(out, buf.data() + done, std::size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return Error{"write error (" + why() + ")"};
      done += w;
    }
  }
  auto md = sha256.done();
  if (!md) return Error{"cannot compute SHA-256"};
  return std::make_pair(hexText({reinterpret_cast<const std::uint8_t*>(md->data()), md->size()}), total);
}

// A quarantined copy starts with this header: the file's bytes follow it, so the copy is not
// something a program loader or an interpreter runs, and a scan knows it for one of its own.
constexpr char kCopyMagic[8] = {'F', 'E', 'N', 'R', 'U', 'Q', 'F', 1};
// 8 + 8 + 32 = 48 bytes.
constexpr std::size_t kCopyHead = sizeof kCopyMagic + 8 + 32;  // magic, length, SHA-256
// A copy under way: removed at the next quarantine when a killed run left it.
constexpr char kTempPrefix[] = ".fenru-quarantine-";

// Takes only hex text, since std::stoi throws on anything else; missing digits leave zero bytes.
std::array<std::uint8_t, 32> hexBytes(const std::string& hex) {
  std::array<std::uint8_t, 32> b{};
  for (std::size_t i = 0; i < b.size() && 2 * i + 1 < hex.size(); ++i)
    b[i] = std::uint8_t(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return b;
}

// Where the file's own bytes begin in a quarantined copy: after the header, or at 0 in a copy
// made before copies had one.
Result<std::uint64_t> contentStart(int fd) {
  std::uint8_t h[kCopyHead];
  // pread leaves the file offset alone, so the caller still has to seek to the result. A file
  // shorter than the magic counts as having no header.
  const ssize_t n = ::pread(fd, h, kCopyHead, 0);
  if (n < 0) return Error{"read error (" + why() + ")"};
  return std::size_t(n) >= sizeof kCopyMagic && std::memcmp(h, kCopyMagic, sizeof kCopyMagic) == 0
             ? kCopyHead
             : 0;
}

// For a copy the header is skipped, so the result compares directly with the hash of the
// original's content.
Result<std::string> hashOf(const fs::path& p, bool copy) {
  UniqueFd fd(::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return Error{"cannot read " + p.filename().string() + " (" + why() + ")"};
  if (copy) {
    auto at = contentStart(fd.get());
    if (!at) return at.error();
    ::lseek(fd.get(), off_t(*at), SEEK_SET);
  }
  auto r = copyHashing(fd.get(), -1);
  if (!r) return r.error();
  return r->first;
}

// Copies the open file in (from its current offset) to a new file at `to`, never replacing
// one, and checks the copy by reading it back; as a quarantined copy, behind its header. The
// new file is removed again on any failure.
Result<std::string> copyChecked(int in, const fs::path& to, unsigned mode, std::int64_t mtime,
                                bool asCopy = false) {
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return Error{why()};
  // The message is built before this runs, so it still names the error of the failed call and not
  // one from close or unlink.
  auto fail = [&](std::string message) -> Result<std::string> {
    out.reset();
    ::unlink(to.c_str());
    return Error{std::move(message)};
  };
  // The header's place is left as a gap, because length and hash are known only after copying. A
  // copy cut off before then has zeros there and is not recognised by its magic.
  if (asCopy && ::lseek(out.get(), off_t(kCopyHead), SEEK_SET) < 0) return fail("write error (" + why() + ")");
  auto copied = copyHashing(in, out.get());
  if (!copied) return fail(copied.error().message);
  if (asCopy) {
    std::uint8_t h[kCopyHead];
    std::memcpy(h, kCopyMagic, sizeof kCopyMagic);
    // Stored in the machine's own byte order; isQuarantinedCopy reads it back the same way.
    const std::uint64_t length = copied->second;
    std::memcpy(h + 8, &length, 8);
    auto digest = hexBytes(copied->first);
    std::memcpy(h + 16, digest.data(), 32);
    if (::pwrite(out.get(), h, kCopyHead, 0) != ssize_t(kCopyHead)) return fail("write error (" + why() + ")");
  }
  ::fchmod(out.get(), mode & 07777);
  // An mtime of 0 leaves the time of writing in place. UTIME_OMIT leaves the access time
  // untouched.
  if (mtime) {
    timespec times[2] = {{0, UTIME_OMIT}, {mtime, 0}};
    ::futimens(out.get(), times);
  }
  // release hands the descriptor over before close, so that fail cannot close it a second time.
  if (::fsync(out.get()) != 0 || ::close(out.release()) != 0) return fail("write error (" + why() + ")");
  // Opens the new file again by its path and hashes it, to compare what is stored with what was
  // read.
  auto check = hashOf(to, asCopy);
  if (!check || *check != copied->first) {
    ::unlink(to.c_str());
    return Error{"the copy does not match the original"};
  }
  return copied->first;
}

// Only one run works on a quarantine folder at a time: another's copy under way is no stray.
class FolderLock {
 public:
  // flock waits until another holder is done. The lock belongs to this open descriptor, so it goes
  // when fd_ closes, or when the process dies; a killed run leaves no lock behind.
  explicit FolderLock(const fs::path& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    ok_ = fd_.get() >= 0 && ::flock(fd_.get(), LOCK_EX) == 0;
  }
  bool ok() const { return ok_; }

 private:
  UniqueFd fd_;
  bool ok_ = false;
};

std::string nowText() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// DOS names ignore letter case, so names that differ only in case count as the same.
bool sameName(const std::string& a, const std::string& b) {
  return dos::upperCase(a) == dos::upperCase(b);
}

}  // namespace

// The order of the nine fields must match the indexes in parseIndexLine. Hash, date and numbers
// need no escaping, as they hold no tab, line end or '%'.
std::string indexLine(const QuarantineEntry& e) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", e.mode & 07777);
  return escaped(e.name) + "\t" + escaped(e.dosPath) + "\t" + escaped(e.hostPath) + "\t" +
         std::to_string(e.size) + "\t" + e.sha256 + "\t" + escaped(e.signature) + "\t" + e.date +
         "\t" + mode + "\t" + std::to_string(e.mtime) + "\r\n";
}

Result<QuarantineEntry> parseIndexLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  std::vector<std::string> f;
  // Empty fields are kept: "a", two tabs and "b" give three fields, so an empty signature does not
  // move the ones after it.
  for (std::size_t start = 0;;) {
    auto tab = line.find('\t', start);
    f.emplace_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (f.size() != 9) return Error{"damaged index line"};
  QuarantineEntry e;
  auto name = unescaped(f[0]), dosPath = unescaped(f[1]), hostPath = unescaped(f[2]),
       signature = unescaped(f[5]);
  if (!name || !dosPath || !hostPath || !signature) return Error{"damaged index line"};
  // Restore opens the name inside QUARANT and writes the host path: a line that names a file
  // elsewhere, or a relative place, is not one this index wrote.
  if (*name == "." || *name == ".." || name->find_first_of("/\\") != std::string::npos ||
      hostPath->empty() || hostPath->front() != '/')
    return Error{"damaged index line"};
  e.name = std::move(*name);
  e.dosPath = std::move(*dosPath);
  e.hostPath = std::move(*hostPath);
  e.size = std::strtoull(f[3].c_str(), nullptr, 10);
  e.sha256 = f[4];
  e.signature = std::move(*signature);
  e.date = f[6];
  // Octal, as indexLine writes it: "0644" becomes 420.
  e.mode = unsigned(std::strtoul(f[7].c_str(), nullptr, 8));
  e.mtime = std::strtoll(f[8].c_str(), nullptr, 10);
  if (e.name.empty() || e.hostPath.empty() || e.sha256.size() != 64) return Error{"damaged index line"};
  return e;
}

Quarantine::Quarantine(fs::path folder, std::string display)
    : folder_(std::move(folder)), display_(std::move(display)) {}

std::string Quarantine::shown(const std::string& name) const {
  // A display path that starts with '/' is joined with '/', any other with a backslash.
  // "C:\QUARANT" and "A.EXE" give "C:\QUARANT\A.EXE"; a separator already at the end is not
  // doubled.
  const char sep = !display_.empty() && display_.front() == '/' ? '/' : '\\';
  return display_.empty() || display_.back() == sep ? display_ + name : display_ + sep + name;
}

Result<std::vector<QuarantineEntry>> Quarantine::entries() const {
  std::vector<QuarantineEntry> all;
  std::FILE* f = std::fopen(index().c_str(), "rb");
  if (!f) {
    // No index yet means an empty quarantine, not an error.
    if (errno == ENOENT) return all;
    return Error{"cannot read " + std::string(kIndexName) + " (" + why() + ")"};
  }
  std::string line;
  int lineNo = 0;
  // The second condition gives a last line without a line feed its turn after the end of the file.
  for (int c; (c = std::fgetc(f)) != EOF || !line.empty();) {
    if (c != EOF && c != '\n') {
      line += char(c);
      continue;
    }
    ++lineNo;
    auto e = parseIndexLine(line);
    line.clear();
    // One damaged line fails the whole read. put and restore write the index anew from this list,
    // so an entry skipped here would be lost for good.
    if (!e) {
      std::fclose(f);
      return Error{std::string(kIndexName) + " line " + std::to_string(lineNo) + ": " + e.error().message};
    }
    all.push_back(std::move(*e));
    if (c == EOF) break;
  }
  // fgetc returns EOF for a read error as well as for the end; only ferror tells them apart, and
  // it must be asked before fclose.
  const bool bad = std::ferror(f);
  std::fclose(f);
  if (bad) return Error{"cannot read " + std::string(kIndexName)};
  return all;
}

Result<void> Quarantine::writeIndex(const std::vector<QuarantineEntry>& all) const {
  // Written beside the index and renamed over it, so a run killed midway leaves the old index
  // whole. O_TRUNC takes over a leftover from such a run.
  const fs::path tmp = folder_ / (std::string(kIndexName) + ".new");
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return Error{"cannot write " + std::string(kIndexName) + " (" + why() + ")"};
  std::string text;
  for (const auto& e : all) text += indexLine(e);
  // A short write counts as a failure here, and the old index then stays.
  bool ok = ::write(fd.get(), text.data(), text.size()) == ssize_t(text.size()) &&
            ::fsync(fd.get()) == 0;
  // close comes first in the condition so that it runs even when writing failed.
  ok = ::close(fd.release()) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), index().c_str()) != 0) {
    // Built before unlink, which may change errno.
    const std::string message = "cannot write " + std::string(kIndexName) + " (" + why() + ")";
    ::unlink(tmp.c_str());
    return Error{message};
  }
  return {};
}

// head must be the file's first bytes, at least kCopyHead of them. The cheap tests come first, and
// the content is hashed only when magic and length fit.
bool isQuarantinedCopy(std::span<const std::uint8_t> head, int fd) {
  if (head.size() < kCopyHead || std::memcmp(head.data(), kCopyMagic, sizeof kCopyMagic) != 0) return false;
  std::uint64_t length = 0;
  std::memcpy(&length, head.data() + 8, 8);
  struct stat st {};
  // The header's length must account for the whole file: 1000 bytes of content make a copy of
  // 1048.
  if (::fstat(fd, &st) != 0 || std::uint64_t(st.st_size) != kCopyHead + length) return false;
  Sha256Digest sha;
  std::vector<std::uint8_t> buf(1 << 20);
  for (std::uint64_t at = kCopyHead; at < std::uint64_t(st.st_size);) {
    ssize_t n = ::pread(fd, buf.data(), std::min<std::uint64_t>(buf.size(), std::uint64_t(st.st_size) - at), off_t(at));
    if (n < 0 && errno == EINTR) continue;
    // 0 means the file became shorter after fstat.
    if (n <= 0) return false;
    sha.add(buf.data(), std::size_t(n));
    at += std::uint64_t(n);
  }
  return std::memcmp(sha.done().data(), head.data() + 16, 32) == 0;
}

// Names the listed copies whose whole file has the size and hash of the original. A copy with a
// header is 48 bytes longer than its entry's size and so is not among them. An unreadable index
// gives an empty list.
std::vector<std::string> Quarantine::listedCopies() const {
  std::vector<std::string> out;
  auto all = entries();
  if (!all) return out;
  for (const auto& e : *all) {
    // O_NONBLOCK keeps the open from waiting on a FIFO; fstat then rules out everything but
    // regular files.
    UniqueFd fd(::open((folder_ / e.name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || std::uint64_t(st.st_size) != e.size)
      continue;
    Sha256Digest sha;
    std::vector<std::uint8_t> buf(1 << 16);
    bool whole = true;
    for (std::uint64_t at = 0; whole && at < e.size;) {
      const ssize_t n = ::pread(fd.get(), buf.data(), std::min<std::uint64_t>(buf.size(), e.size - at), off_t(at));
      if (n < 0 && errno == EINTR) continue;
      // An error or an early end of the file stops the loop and leaves the name out.
      whole = n > 0;
      if (whole) sha.add(buf.data(), std::size_t(n)), at += std::uint64_t(n);
    }
    const auto digest = sha.done();
    if (whole && hexText({digest.data(), digest.size()}) == e.sha256) out.push_back(e.name);
  }
  return out;
}

// Call only under the folder lock and with a complete list: another run's unfinished copy, or a
// copy missing from the list, would be deleted.
void Quarantine::removeStrays(const std::vector<QuarantineEntry>& listed) const {
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kTempPrefix, 0) == 0) {
      ::unlink(it->path().c_str());
      continue;
    }
    // A whole copy the index does not list: the run that made it was killed before it listed
    // the copy, and so before it removed the original.
    if (std::any_of(listed.begin(), listed.end(), [&](const auto& e) { return e.name == name; })) continue;
    UniqueFd fd(::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    std::uint8_t head[kCopyHead];
    // Only a file whose header, length and hash all fit is removed, so the index and foreign files
    // stay.
    if (fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::pread(fd.get(), head, kCopyHead, 0) == ssize_t(kCopyHead) && isQuarantinedCopy(head, fd.get()))
      ::unlink(it->path().c_str());
  }
}

// The order of steps protects the file: a checked copy under a temporary name, its final name, the
// index, the folder sync, and only then the removal of the original. A failure up to the index
// write removes the new copy and leaves the original; a later one leaves both.
Result<std::string> Quarantine::put(const fs::path& host, const std::string& dosPath, dev_t dev,
                                    ino_t ino, const std::string& signature) {
  std::error_code ec;
  if (folder_.has_parent_path()) fs::create_directories(folder_.parent_path(), ec);  // a data folder's
  if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST)
    return Error{"cannot create " + display_ + ": " + why()};
  FolderLock lock(folder_);
  if (!lock.ok()) return Error{"cannot lock " + display_ + " (" + why() + ")"};
  // Compares device and inode on the open descriptor, so what is copied is the file the scan saw,
  // even if the path now leads elsewhere.
  UniqueFd in(::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != dev ||
      st.st_ino != ino)
    return Error{"the file changed during the scan"};
  // Has to succeed before removeStrays, which deletes whole copies the index does not list.
  auto known = entries();
  if (!known) return known.error();
  removeStrays(*known);

  // The copy is made under a name of its own and takes its name in the folder only when whole.
  fs::path temp;
  Result<std::string> copied = Error{"cannot create a copy"};
  for (int i = 0; i < 100 && !copied; ++i) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%d.%d", int(::getpid()), i);
    temp = folder_ / (std::string(kTempPrefix) + suffix);
    ::lseek(in.get(), 0, SEEK_SET);
    // The copy gets mode 0600 whatever the original had; the original's mode goes into the index
    // for restore.
    copied = copyChecked(in.get(), temp, 0600, st.st_mtime, true);
    // A temporary name already taken leads to the next suffix. This reads the errno left by the
    // open in copyChecked, so nothing that changes it may come between.
    if (!copied && errno != EEXIST) break;
  }
  if (!copied) return Error{copied.error().message};

  // A name nothing in the folder holds, in any letter case, and never the index's.
  const std::string base = host.filename().string();
  // SETUP.EXE is tried under its own name, then as SETUP.000 up to SETUP.999. Without a dot the
  // whole name is the stem.
  const std::string stem = base.substr(0, std::min(base.find('.'), base.size()));
  std::string name;
  int failed = 0;  // why the copy could not take a name
  for (int i = -1; i < 1000 && name.empty() && !failed; ++i) {
    char ext[8];
    std::snprintf(ext, sizeof ext, ".%03d", i);
    const std::string candidate = i < 0 ? base : stem + ext;
    if (sameName(candidate, kIndexName) || sameName(candidate, std::string(kIndexName) + ".new") ||
        candidate.rfind(kTempPrefix, 0) == 0 || dos::findEntry(folder_, candidate))
      continue;
    const fs::path to = folder_ / candidate;
    // RENAME_NOREPLACE refuses a name that appeared since the look in the folder; EEXIST then
    // leads to the next candidate.
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
      name = candidate;
    else if (errno == EINVAL || errno == ENOSYS)  // no such flag here: the look above found it free
      ::rename(temp.c_str(), to.c_str()) == 0 ? void(name = candidate) : void(failed = errno);
    else if (errno != EEXIST)
      failed = errno;
  }
  if (name.empty()) {
    ::unlink(temp.c_str());
    // With no error recorded, every candidate was taken.
    return Error{failed ? std::strerror(failed) : "quarantine full"};
  }

  QuarantineEntry e;
  e.name = name;
  e.dosPath = dosPath;
  // Where the file really lay, whatever links led the scan to it.
  const auto folder = fs::canonical(fs::absolute(host, ec).parent_path(), ec);
  // Only the folder is resolved, and the file keeps its own name. When canonical fails, the
  // absolute path is tidied as text instead.
  e.hostPath = (ec ? fs::absolute(host).lexically_normal().parent_path() : folder) / host.filename();
  e.size = std::uint64_t(st.st_size);
  e.sha256 = *copied;
  e.signature = signature;
  e.date = nowText();
  e.mode = st.st_mode & 07777;
  e.mtime = st.st_mtime;
  auto all = std::move(*known);
  all.push_back(e);
  // Without an index entry the copy could not be restored by name, so it goes again; the original
  // is still in place.
  if (auto w = writeIndex(all); !w) {
    ::unlink((folder_ / name).c_str());
    return w.error();
  }
  // The original goes only now, once the copy and the index are on disk, and only if it is
  // still the file that was copied.
  if (!syncFolder(folder_)) {
    const std::string message = "cannot write " + display_ + " (" + why() + ")";
    return Error{"copied to " + shown(name) + " but the original was kept: " + message};
  }
  struct stat now {};
  // lstat looks at the path once more, so a different file put there in the meantime is not
  // deleted.
  if (::lstat(host.c_str(), &now) != 0 || now.st_dev != dev || now.st_ino != ino ||
      ::unlink(host.c_str()) != 0)
    return Error{"copied to " + shown(name) + " but the original could not be removed (" +
                 why() + ")"};
  return name;
}

// Writes the file back, checks it, takes it off the index, syncs its folder and only then removes
// the held copy. Until the index is rewritten, a failure removes any file written to the target,
// and the held copy stays listed.
Result<QuarantineEntry> Quarantine::restore(const std::string& name) {
  FolderLock lock(folder_);
  if (!lock.ok()) return Error{"cannot lock " + display_ + " (" + why() + ")"};
  auto known = entries();
  if (!known) return known.error();
  auto& all = *known;
  // An exact match goes first; only without one does letter case stop counting.
  auto it = std::find_if(all.begin(), all.end(), [&](const auto& e) { return e.name == name; });
  if (it == all.end())
    it = std::find_if(all.begin(), all.end(), [&](const auto& e) { return sameName(e.name, name); });
  if (it == all.end()) return Error{name + " is not in the quarantine index"};
  // A copy of the entry, since erase below ends the life of what `it` points to.
  const QuarantineEntry e = *it;
  const fs::path held = folder_ / e.name;
  UniqueFd in(::open(held.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.get() < 0) return Error{"cannot read " + shown(e.name) + " (" + why() + ")"};
  auto from = contentStart(in.get());
  if (!from) return Error{"cannot read " + shown(e.name) + " (" + from.error().message + ")"};
  ::lseek(in.get(), off_t(*from), SEEK_SET);
  const fs::path target(e.hostPath);
  struct stat st {};
  // lstat does not follow links, so even a dangling link counts as being in the way.
  if (::lstat(target.c_str(), &st) == 0)
    return Error{"a file is in the way at " + e.dosPath + " - nothing changed"};
  // stat follows links here, so a folder reached through a link is accepted.
  if (::stat(target.parent_path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Error{"the folder of " + e.dosPath + " is gone - nothing changed"};
  // Opens with O_EXCL, so a file that appears after the check above is still not replaced.
  auto copied = copyChecked(in.get(), target, e.mode, e.mtime);
  if (!copied) return Error{"cannot write " + e.dosPath + " (" + copied.error().message + ")"};
  // copyChecked only shows that the new file equals the held one; this comparison finds a held
  // copy that changed since it was listed.
  if (*copied != e.sha256) {
    ::unlink(target.c_str());
    return Error{shown(e.name) + " no longer matches its SHA-256 - nothing changed"};
  }
  all.erase(it);
  if (auto w = writeIndex(all); !w) {
    ::unlink(target.c_str());
    return w.error();
  }
  in.reset();
  // Without this sync a power loss could undo the new directory entry after the held copy is gone.
  if (!syncFolder(target.parent_path()))
    return Error{"restored, but " + shown(e.name) + " was kept: the folder of " + e.dosPath +
                 " could not be synced (" + why() + ")"};
  // The copy is no longer listed by now, so if it stays and has an intact header, the next put
  // clears it as a stray.
  if (::unlink(held.c_str()) != 0)
    return Error{"restored, but " + shown(e.name) + " could not be removed (" + why() + ")"};
  return e;
}

}  // namespace fenru::scanner
