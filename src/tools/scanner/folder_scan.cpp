#include "tools/scanner/folder_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dos/drive_map.h"

namespace fenru::scanner {

namespace fs = std::filesystem;

namespace {


FileId idOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

bool within(const fs::path& p, const fs::path& root) {
  auto r = root.begin(), q = p.begin();
  for (; r != root.end(); ++r, ++q)
    if (q == p.end() || *q != *r) return false;
  return true;
}

std::string why() { return std::strerror(errno); }

// Moves across file systems by copying; the copy is complete before the original goes.
bool moveFile(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno != EXDEV) return false;
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int outFd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (outFd < 0) {
    ::close(in);
    return false;
  }
  char buf[1 << 16];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0 || ::write(outFd, buf, std::size_t(n)) != n) {
      ok = false;
      break;
    }
  }
  ok = ok && ::fsync(outFd) == 0;
  ::close(in);
  if (::close(outFd) != 0) ok = false;
  if (!ok) {
    int saved = errno;
    ::unlink(to.c_str());
    errno = saved;
    return false;
  }
  return ::unlink(from.c_str()) == 0;
}

std::string memberText(const std::vector<std::string>& members) {
  std::string s;
  for (const auto& m : members) s += (s.empty() ? "" : " > ") + m;
  return s;
}

}  // namespace

std::string joinDosPath(const std::string& base, const std::string& name) {
  return !base.empty() && base.back() == '\\' ? base + name : base + "\\" + name;
}

FolderScan::FolderScan(ScanPool& scans, ScanOutput& out, const ScanSettings& settings,
                       ScanPlaces places, std::function<bool()> stopRequested)
    : scans_(scans),
      out_(out),
      settings_(settings),
      places_(std::move(places)),
      stopRequested_(std::move(stopRequested)) {
  struct stat st {};
  if (::stat(places_.quarantine.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) quarantineId_ = idOf(st);
}

void FolderScan::scan(const fs::path& host, const std::string& display) {
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) {
    note(display + "  error: cannot open (" + why() + ")", true);
    return;
  }
  if (S_ISDIR(st.st_mode))
    folder(host, display, idOf(st));
  else
    entry(host, display);
}

void FolderScan::folder(const fs::path& host, const std::string& display, FileId id) {
  if (quarantineId_ && id == *quarantineId_) return;
  if (std::find(ancestors_.begin(), ancestors_.end(), id) != ancestors_.end()) {
    note(display + "  skipped: symbolic link loop", false);
    return;
  }
  if (!visited_.insert(id).second) return;  // reached before through a link
  struct Name {
    std::string name, upper;
    fs::file_type type;  // from the folder listing; a link's target is looked up
  };
  std::vector<Name> names;
  std::error_code ec;
  for (fs::directory_iterator it(host, ec), end; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    if (!dos::isValid83(name)) continue;
    // The listing's own types, so that a file costs no look-up here.
    std::error_code typeEc;
    const auto type = it->is_symlink(typeEc)       ? fs::file_type::symlink
                      : it->is_directory(typeEc)    ? fs::file_type::directory
                      : it->is_regular_file(typeEc) ? fs::file_type::regular
                                                    : fs::file_type::unknown;
    names.push_back({name, dos::upperCase(name), type});
  }
  if (ec) {
    note(display + "  error: cannot read the folder (" + ec.message() + ")", true);
    return;
  }
  std::sort(names.begin(), names.end(), [](const Name& a, const Name& b) { return a.upper < b.upper; });
  ancestors_.push_back(id);
  std::vector<std::string> folders;
  // Files of a folder first, then its subfolders, as a DOS tree walk shows them.
  for (const auto& n : names) {
    if (totals_.stopped) break;
    const fs::path p = host / n.name;
    bool isFolder = n.type == fs::file_type::directory;
    struct stat st {};
    if (n.type == fs::file_type::symlink || n.type == fs::file_type::unknown)
      isFolder = ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (isFolder) {
      folders.push_back(n.name);
      continue;
    }
    // What a file gives is found on a scanning thread; a link waits for every action before it,
    // since one of them may have moved its target.
    const bool inTurn = n.type != fs::file_type::regular && settings_.action != InfectedAction::Report;
    scans_.entry([this, p, d = joinDosPath(display, n.upper)] { entry(p, d); }, inTurn,
                 [this] { cut_ = totals_.stopped = true; });
  }
  if (settings_.subfolders) {
    for (const auto& n : folders) {
      if (totals_.stopped) break;
      const fs::path p = host / n;
      struct stat st {};
      if (::stat(p.c_str(), &st) == 0) folder(p, joinDosPath(display, dos::upperCase(n)), idOf(st));
    }
  }
  ancestors_.pop_back();
}

void FolderScan::entry(const fs::path& host, const std::string& display) {
  if (stopRequested_()) {
    scans_.then([this] { cut_ = totals_.stopped = true; });
    return;
  }
  struct stat lst {}, st {};
  if (::lstat(host.c_str(), &lst) != 0) {
    note(display + "  error: cannot open (" + why() + ")", true);
    return;
  }
  const bool link = S_ISLNK(lst.st_mode);
  if (::stat(host.c_str(), &st) != 0) {
    note(display + (link ? "  error: broken symbolic link" : "  error: cannot open (" + why() + ")"), true);
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    note(display + "  skipped: not a regular file", false);
    return;
  }
  file(host, display, link);
}

void FolderScan::file(const fs::path& host, const std::string& display, bool viaLink) {
  int fd = ::open(host.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    note(display + "  error: cannot open (" + why() + ")", true);
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  const FileId id = idOf(st);
  if (places_.report && id == *places_.report) {
    ::close(fd);
    return;
  }
  if (viaLink) {
    // A file reached through a link inside the quarantine folder stays out of the scan.
    std::error_code ec;
    auto real = fs::canonical(host, ec);
    if (!ec && quarantineId_) {
      struct stat pst {};
      if (::stat(real.parent_path().c_str(), &pst) == 0 && idOf(pst) == *quarantineId_) {
        ::close(fd);
        return;
      }
    }
  }
  scans_.progress(display);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  scans_.scan(fd, st, host.filename().string(),
              [this, host, display, id, viaLink](const ItemResult* r) {
                scanned(host, display, id, viaLink, r);
              });
}

void FolderScan::note(std::string line, bool error) {
  scans_.then([this, line = std::move(line), error] {
    if (cut_) return;
    out_.line(line);
    if (error) ++totals_.errors;
  });
}

void FolderScan::scanned(const fs::path& host, const std::string& display, FileId id,
                         bool viaLink, const ItemResult* result) {
  if (cut_) return;
  if (!result) {  // the stop came before this file was read
    cut_ = totals_.stopped = true;
    return;
  }
  const ItemResult& r = *result;
  ++totals_.files;
  totals_.members += r.members;
  std::set<std::vector<std::string>> infected;
  for (const auto& f : r.findings) {
    auto where = memberText(f.members);
    out_.line(display + (where.empty() ? "" : "  " + where) + "  infected: " + f.signature);
    infected.insert(f.members);
  }
  for (const auto& p : r.problems) {
    auto where = memberText(p.members);
    out_.line(display + (where.empty() ? "" : "  " + where) + "  error: " + p.message);
  }
  totals_.infected += infected.size();
  totals_.errors += r.problems.size();
  if (r.findings.empty() && r.problems.empty() && settings_.cleanLines && !r.stopped)
    out_.line(display + "  OK");
  if (!r.findings.empty()) act(host, display, id, viaLink, r.container);
  if (r.stopped) cut_ = totals_.stopped = true;
}

std::string FolderScan::quarantineName(const std::string& name) const {
  std::string base = dos::upperCase(name);
  if (!fs::exists(places_.quarantine / base)) return base;
  std::string stem = base.substr(0, std::min<std::size_t>(base.find('.'), 8));
  for (int i = 0; i < 1000; ++i) {
    char ext[5];
    std::snprintf(ext, sizeof ext, ".%03d", i);
    if (!fs::exists(places_.quarantine / (stem + ext))) return stem + ext;
  }
  return "";
}

void FolderScan::act(const fs::path& host, const std::string& display, FileId scanned,
                     bool viaLink, bool container) {
  if (settings_.action == InfectedAction::Report) return;
  if (container) {
    out_.line(display + "  left in place: the infected item is inside an archive or mail file");
    return;
  }
  if (viaLink) {
    out_.line(display + "  left in place: symbolic link");
    return;
  }
  std::error_code ec;
  auto real = fs::canonical(host, ec);
  if (ec || !within(real, places_.root)) {
    out_.line(display + "  left in place: outside the scanned path");
    return;
  }
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || idOf(st) != scanned) {
    out_.line(display + "  left in place: the file changed during the scan");
    ++totals_.errors;
    return;
  }
  if (settings_.action == InfectedAction::Delete) {
    if (::unlink(host.c_str()) == 0) {
      out_.line(display + "  deleted");
    } else {
      out_.line(display + "  error: could not be deleted (" + why() + ")");
      ++totals_.errors;
    }
    return;
  }
  if (::mkdir(places_.quarantine.c_str(), 0755) != 0 && errno != EEXIST) {
    out_.line(display + "  error: could not be moved (cannot create " + places_.quarantineDisplay +
              ": " + why() + ")");
    ++totals_.errors;
    return;
  }
  auto target = quarantineName(host.filename().string());
  if (target.empty() || !moveFile(host, places_.quarantine / target)) {
    out_.line(display + "  error: could not be moved (" + (target.empty() ? "quarantine full" : why()) + ")");
    ++totals_.errors;
    return;
  }
  out_.line(display + "  moved to " + joinDosPath(places_.quarantineDisplay, target));
}

}  // namespace fenru::scanner
