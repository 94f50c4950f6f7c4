/*
 * Moves files into a quarantine folder and back, with an index that says where each one came from.
 * put and restore take the same path: read the whole index, copy the file through copyChecked,
 * write the changed index, sync the folder that took the copy, and delete the source last. A
 * failure on the way therefore leaves the source in place.
 */
#include "tools/scanner/quarantine.h"

#include <fcntl.h>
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

namespace fenru::scanner {

namespace fs = std::filesystem;

namespace {

std::string why() { return std::strerror(errno); }

// Tab, CR, LF and '%' as %09 %0D %0A %25: DOS paths keep their backslashes as they are.
std::string escaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\t' || c == '\r' || c == '\n' || c == '%') {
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
    // Both digits must lie inside s: "%25" at i = 0 passes with size 3, "%2" is refused.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = digit(s[i + 1]), lo = digit(s[i + 2]);
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    out += char(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Copies in to out (when out >= 0) and returns the SHA-256 of what was read, and its length.
Result<std::pair<std::string, std::uint64_t>> copyHashing(int in, int out) {
  // One pass gives both the copy and the digest of its source. Reading starts at the descriptor's
  // current position, and a negative out means hashing alone.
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
    // write may take less than it was given: if 40000 of 65536 bytes went out, the next call
    // starts at 40000. A return of 0 is an error, or the loop might never end.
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

Result<std::string> hashOf(const fs::path& p) {
  UniqueFd fd(::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return Error{"cannot read " + p.filename().string() + " (" + why() + ")"};
  auto r = copyHashing(fd.get(), -1);
  if (!r) return r.error();
  return r->first;
}

// Copies the open file in to a new file at `to` (never replacing one) and checks the copy by
// reading it back. The new file is removed again on any failure.
Result<std::string> copyChecked(int in, const fs::path& to, unsigned mode, std::int64_t mtime) {
  // O_EXCL makes an existing name fail here, before the cleanup below can run, so a file that was
  // there already is not unlinked. Mode 0600 keeps the bytes private until the copy is complete.
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return Error{why()};
  auto fail = [&](std::string message) -> Result<std::string> {
    out.reset();
    ::unlink(to.c_str());
    return Error{std::move(message)};
  };
  auto copied = copyHashing(in, out.get());
  if (!copied) return fail(copied.error().message);
  ::fchmod(out.get(), mode & 07777);
  // Set after the last write, which would change the time again. UTIME_OMIT leaves the access time
  // alone.
  if (mtime) {
    timespec times[2] = {{0, UTIME_OMIT}, {mtime, 0}};
    ::futimens(out.get(), times);
  }
  // release gives up the descriptor, so that the destructor does not close it a second time. close
  // is checked too, as some file systems report a failed write only there.
  if (::fsync(out.get()) != 0 || ::close(out.release()) != 0) return fail("write error (" + why() + ")");
  auto check = hashOf(to);
  if (!check || *check != copied->first) {
    ::unlink(to.c_str());
    return Error{"the copy does not match the original"};
  }
  return copied->first;
}

std::string nowText() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

bool sameName(const std::string& a, const std::string& b) {
  return dos::upperCase(a) == dos::upperCase(b);
}

}  // namespace

// Size and mtime are decimal, mode is octal. The digest and the date are written unescaped, so
// they must hold no tab or line end.
std::string indexLine(const QuarantineEntry& e) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", e.mode & 07777);
  return escaped(e.name) + "\t" + escaped(e.dosPath) + "\t" + escaped(e.hostPath) + "\t" +
         std::to_string(e.size) + "\t" + e.sha256 + "\t" + escaped(e.signature) + "\t" + e.date +
         "\t" + mode + "\t" + std::to_string(e.mtime) + "\r\n";
}

Result<QuarantineEntry> parseIndexLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // Empty fields count, so a good line has exactly eight tabs. Splitting comes before unescaping:
  // a tab inside a path is still %09 here and cannot shift the fields.
  std::vector<std::string> f;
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
  e.mode = unsigned(std::strtoul(f[7].c_str(), nullptr, 8));
  e.mtime = std::strtoll(f[8].c_str(), nullptr, 10);
  if (e.name.empty() || e.hostPath.empty() || e.sha256.size() != 64) return Error{"damaged index line"};
  return e;
}

Quarantine::Quarantine(fs::path folder, std::string display)
    : folder_(std::move(folder)), display_(std::move(display)) {}

// One damaged line fails the whole read. put and restore write back the list they get from here,
// so a line skipped in silence would vanish from the index.
Result<std::vector<QuarantineEntry>> Quarantine::entries() const {
  std::vector<QuarantineEntry> all;
  std::FILE* f = std::fopen(index().c_str(), "rb");
  if (!f) {
    if (errno == ENOENT) return all;
    return Error{"cannot read " + std::string(kIndexName) + " (" + why() + ")"};
  }
  std::string line;
  int lineNo = 0;
  // The second half of the condition lets through a last line without a line feed: at EOF the text
  // gathered so far is parsed, then the break ends the loop.
  for (int c; (c = std::fgetc(f)) != EOF || !line.empty();) {
    if (c != EOF && c != '\n') {
      line += char(c);
      continue;
    }
    ++lineNo;
    auto e = parseIndexLine(line);
    line.clear();
    if (!e) {
      std::fclose(f);
      return Error{std::string(kIndexName) + " line " + std::to_string(lineNo) + ": " + e.error().message};
    }
    all.push_back(std::move(*e));
    if (c == EOF) break;
  }
  // Asked before fclose, after which f may not be used; fgetc returns EOF for a read error too.
  const bool bad = std::ferror(f);
  std::fclose(f);
  if (bad) return Error{"cannot read " + std::string(kIndexName)};
  return all;
}

// Writes the full list to a second file and renames it over the index, so the name holds either
// the old list or the new one, also after a failure.
Result<void> Quarantine::writeIndex(const std::vector<QuarantineEntry>& all) const {
  const fs::path tmp = folder_ / (std::string(kIndexName) + ".new");
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return Error{"cannot write " + std::string(kIndexName) + " (" + why() + ")"};
  std::string text;
  for (const auto& e : all) text += indexLine(e);
  bool ok = ::write(fd.get(), text.data(), text.size()) == ssize_t(text.size()) &&
            ::fsync(fd.get()) == 0;
  ok = ::close(fd.release()) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), index().c_str()) != 0) {
    const std::string message = "cannot write " + std::string(kIndexName) + " (" + why() + ")";
    ::unlink(tmp.c_str());
    return Error{message};
  }
  return {};
}

Result<std::string> Quarantine::put(const fs::path& host, const std::string& dosPath, dev_t dev,
                                    ino_t ino, const std::string& signature) {
  if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST)
    return Error{"cannot create " + display_ + ": " + why()};
  // O_NONBLOCK keeps the open from hanging if a FIFO now has this name. The checks use fstat on
  // the descriptor, so they hold for the very file that is copied below.
  UniqueFd in(::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != dev ||
      st.st_ino != ino)
    return Error{"the file changed during the scan"};
  auto known = entries();
  if (!known) return known.error();

  // A name nothing in the folder holds, in any letter case, and never the index's.
  const std::string base = host.filename().string();
  // Everything before the first dot: A.TAR.GZ gives A, and so the candidates A.000, A.001 and on.
  // A name without a dot is taken whole.
  const std::string stem = base.substr(0, std::min(base.find('.'), base.size()));
  std::string name;
  Result<std::string> copied = Error{"quarantine full"};
  // Round -1 tries the file's own name, then .000 to .999 follow.
  for (int i = -1; i < 1000; ++i) {
    char ext[8];
    std::snprintf(ext, sizeof ext, ".%03d", i);
    const std::string candidate = i < 0 ? base : stem + ext;
    if (sameName(candidate, kIndexName) || sameName(candidate, std::string(kIndexName) + ".new") ||
        dos::findEntry(folder_, candidate))
      continue;
    ::lseek(in.get(), 0, SEEK_SET);
    copied = copyChecked(in.get(), folder_ / candidate, 0600, st.st_mtime);
    // EEXIST means the name was taken between findEntry and the open, so the next one is tried.
    if (copied || errno != EEXIST) {
      name = candidate;
      break;
    }
  }
  if (!copied) return Error{copied.error().message};

  QuarantineEntry e;
  e.name = name;
  e.dosPath = dosPath;
  e.hostPath = fs::absolute(host).lexically_normal().string();
  e.size = std::uint64_t(st.st_size);
  e.sha256 = *copied;
  e.signature = signature;
  e.date = nowText();
  e.mode = st.st_mode & 07777;
  e.mtime = st.st_mtime;
  // If the index cannot be written, the copy is removed again, as restore could not find it; the
  // original is still in place.
  auto all = std::move(*known);
  all.push_back(e);
  if (auto w = writeIndex(all); !w) {
    ::unlink((folder_ / name).c_str());
    return w.error();
  }
  // The original goes only now, once the copy and the index are on disk, and only if it is
  // still the file that was copied.
  if (!syncFolder(folder_)) {
    const std::string message = "cannot write " + display_ + " (" + why() + ")";
    return Error{"copied to " + display_ + "\\" + name + " but the original was kept: " + message};
  }
  // Another file may have taken the path during the copy. The descriptor in is still open, so the
  // old inode number cannot have been reused, and the comparison tells them apart.
  struct stat now {};
  if (::lstat(host.c_str(), &now) != 0 || now.st_dev != dev || now.st_ino != ino ||
      ::unlink(host.c_str()) != 0)
    return Error{"copied to " + display_ + "\\" + name + " but the original could not be removed (" +
                 why() + ")"};
  return name;
}

Result<QuarantineEntry> Quarantine::restore(const std::string& name) {
  auto known = entries();
  if (!known) return known.error();
  auto& all = *known;
  // An exact name wins; only without one does another letter case match.
  auto it = std::find_if(all.begin(), all.end(), [&](const auto& e) { return e.name == name; });
  if (it == all.end())
    it = std::find_if(all.begin(), all.end(), [&](const auto& e) { return sameName(e.name, name); });
  if (it == all.end()) return Error{name + " is not in the quarantine index"};
  const QuarantineEntry e = *it;
  const fs::path held = folder_ / e.name;
  UniqueFd in(::open(held.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.get() < 0) return Error{"cannot read " + display_ + "\\" + e.name + " (" + why() + ")"};
  const fs::path target(e.hostPath);
  struct stat st {};
  // lstat also sees a symbolic link whose target is gone, so that is in the way too. A file that
  // appears later still stops copyChecked at O_EXCL.
  if (::lstat(target.c_str(), &st) == 0)
    return Error{"a file is in the way at " + e.dosPath + " - nothing changed"};
  if (::stat(target.parent_path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Error{"the folder of " + e.dosPath + " is gone - nothing changed"};
  auto copied = copyChecked(in.get(), target, e.mode, e.mtime);
  if (!copied) return Error{"cannot write " + e.dosPath + " (" + copied.error().message + ")"};
  // copyChecked has shown only that the two files are alike; this compares them with the digest
  // taken when the file came in.
  if (*copied != e.sha256) {
    ::unlink(target.c_str());
    return Error{display_ + "\\" + e.name + " no longer matches its SHA-256 - nothing changed"};
  }
  // The index is written before the held file goes. If that fails, the restored file is removed
  // and the held one keeps its entry.
  all.erase(it);
  if (auto w = writeIndex(all); !w) {
    ::unlink(target.c_str());
    return w.error();
  }
  // Target and index are done by now, so the failures below report a restored file. The held one
  // then stays without an entry, and put avoids its name through findEntry.
  in.reset();
  if (!syncFolder(target.parent_path()))
    return Error{"restored, but " + display_ + "\\" + e.name + " was kept: the folder of " + e.dosPath +
                 " could not be synced (" + why() + ")"};
  if (::unlink(held.c_str()) != 0)
    return Error{"restored, but " + display_ + "\\" + e.name + " could not be removed (" + why() + ")"};
  return e;
}

}  // namespace fenru::scanner
