#include "tools/scanner/folder_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "dos/drive_map.h"
#include "dos/unique_fd.h"
#include "tools/scanner/quarantine.h"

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

std::string why(int err = errno) { return std::strerror(err); }

// File systems made up by the kernel: reading them can hang, never ends or has side effects,
// and they hold no files anyone stored.
const char* virtualFileSystem(const fs::path& folder) {
  struct statfs sf {};
  if (::statfs(folder.c_str(), &sf) != 0) return nullptr;
  switch (static_cast<unsigned long>(sf.f_type)) {
    case PROC_SUPER_MAGIC: return "proc";
    case SYSFS_MAGIC: return "sysfs";
    case DEVPTS_SUPER_MAGIC: return "devpts";
    case DEBUGFS_MAGIC: return "debugfs";
    case TRACEFS_MAGIC: return "tracefs";
    case SECURITYFS_MAGIC: return "securityfs";
    case SELINUX_MAGIC: return "selinuxfs";
    case CGROUP_SUPER_MAGIC: return "cgroup";
    case CGROUP2_SUPER_MAGIC: return "cgroup2";
    case PSTOREFS_MAGIC: return "pstore";
    case EFIVARFS_MAGIC: return "efivarfs";
    case BINFMTFS_MAGIC: return "binfmt_misc";
    case NSFS_MAGIC: return "nsfs";
    case BPF_FS_MAGIC: return "bpf";
    case 0x62656570: return "configfs";
    case 0x65735543: return "fusectl";
    case 0x19800202: return "mqueue";
    default: return nullptr;
  }
}

const char* specialKind(mode_t m) {
  if (S_ISFIFO(m)) return "FIFO";
  if (S_ISSOCK(m)) return "socket";
  if (S_ISCHR(m)) return "character device";
  if (S_ISBLK(m)) return "block device";
  return "not a regular file";
}

// Why a link leads nowhere, from the errno of following it.
const char* linkFault(int err) { return err == ELOOP ? "symbolic link loop" : "broken symbolic link"; }

std::string memberText(const std::vector<std::string>& members) {
  std::string s;
  for (const auto& m : members) s += (s.empty() ? "" : " > ") + m;
  return s;
}

}  // namespace

std::string joinDosPath(const std::string& base, const std::string& name) {
  const bool dos = base.size() >= 2 && base[1] == ':';
  if (!dos)  // a host path, as typed or outside every drive
    return !base.empty() && base.back() == '/' ? base + name : base + "/" + name;
  return base.back() == '\\' ? base + name : base + "\\" + name;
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
  if (::stat(places_.quarantine.parent_path().c_str(), &st) == 0) quarantineParent_ = idOf(st);
  // The settings were checked when the command line was read: these compile.
  auto compile = [](const std::vector<std::string>& from, std::vector<std::shared_ptr<regex_t>>& into) {
    for (const auto& text : from) {
      auto re = std::shared_ptr<regex_t>(new regex_t, [](regex_t* r) {
        ::regfree(r);
        delete r;
      });
      if (::regcomp(re.get(), text.c_str(), REG_EXTENDED | REG_NOSUB) == 0) into.push_back(std::move(re));
    }
  };
  compile(settings_.exclude, exclude_);
  compile(settings_.excludeDirs, excludeDirs_);
}

bool FolderScan::following(bool folder) const {
  return (folder ? settings_.followDirLinks : settings_.followFileLinks) == LinkRule::Always;
}

bool FolderScan::inRoots(const fs::path& real) const {
  return std::any_of(places_.roots.begin(), places_.roots.end(), [&](const fs::path& r) { return within(real, r); });
}

bool FolderScan::leftOut(const std::string& display, bool folder) const {
  const auto& patterns = folder ? excludeDirs_ : exclude_;
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const auto& re) { return ::regexec(re.get(), display.c_str(), 0, nullptr, 0) == 0; });
}

bool FolderScan::excluded(const std::string& display, bool folder) {
  if (!leftOut(display, folder)) return false;
  notScanned(totals_.notScanned.excluded, display, "excluded", false);
  return true;
}

bool FolderScan::overSizeLimit(const std::string& display, std::uint64_t size) {
  const auto limit = settings_.maxFileSize.value_or(0);
  if (limit == 0 || size <= limit) return false;
  notScanned(totals_.notScanned.tooLarge, display,
             "limit exceeded: larger than " + std::to_string(limit) + " bytes - not scanned",
             settings_.alertExceedsMax);
  return true;
}

bool FolderScan::stopping() {
  if (scans_.onScanningThread()) {  // totals_ belong to the walk's thread
    if (!scans_.stopRequested()) return false;
    scans_.then([this] { cut_ = totals_.stopped = true; });
    return true;
  }
  if (!totals_.stopped && stopRequested_()) totals_.stopped = true;
  return totals_.stopped;
}

void FolderScan::notScanned(std::uint64_t& counter, const std::string& display,
                            const std::string& text, bool error) {
  scans_.then([this, &counter, error, line = display + (error ? "  error: " : "  skipped: ") + text] {
    if (cut_) return;
    ++counter;
    if (error) ++totals_.errors;
    // -i keeps the lines of what went wrong, and drops the others.
    if (error || !settings_.infectedOnly) out_.line(line);
  });
}

void FolderScan::scan(const fs::path& host, const std::string& display) {
  struct stat lst {}, st {};
  if (::lstat(host.c_str(), &lst) != 0) {
    notScanned(totals_.notScanned.unreadable, display, "cannot open (" + why() + ")", true);
    return;
  }
  const bool link = S_ISLNK(lst.st_mode);
  if (link && ::stat(host.c_str(), &st) != 0) {
    notScanned(totals_.notScanned.brokenLinks, display, linkFault(errno), false);
    return;
  }
  if (!link) st = lst;
  const bool isFolder = S_ISDIR(st.st_mode);
  if (link && (isFolder ? settings_.followDirLinks : settings_.followFileLinks) == LinkRule::Never) {
    notScanned(totals_.notScanned.links, display, "symbolic link not followed", false);
    return;
  }
  if (excluded(display, isFolder)) return;
  if (isFolder) {
    // A folder named here is scanned under the name given, even through a link.
    folder(host, display, idOf(st), false);
  } else if (S_ISREG(st.st_mode)) {
    entry(host, display, nullptr, true);
  } else {
    // Asked for by name: that it was not scanned is an error, not a notice.
    notScanned(totals_.notScanned.special, display,
               std::string("not a regular file (") + specialKind(st.st_mode) + ") - not scanned", true);
  }
}

void FolderScan::scanInput(const std::string& display) {
  // Kept in a file of no name, so that it can be read again as a file can.
  const char* dir = std::getenv("TMPDIR");
  UniqueFd copy(::open(dir && *dir ? dir : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  std::string failed;
  if (copy.get() < 0) failed = "cannot keep it (" + why() + ")";
  std::vector<char> buf(1 << 16);
  while (failed.empty()) {
    const ssize_t n = ::read(STDIN_FILENO, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = "read error (" + why() + ")";
    if (n <= 0) break;
    for (ssize_t at = 0; failed.empty() && at < n;) {
      const ssize_t w = ::write(copy.get(), buf.data() + at, std::size_t(n - at));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) failed = "cannot keep it (" + why() + ")";
      else at += w;
    }
  }
  struct stat st {};
  if (failed.empty() && (::lseek(copy.get(), 0, SEEK_SET) != 0 || ::fstat(copy.get(), &st) != 0))
    failed = "cannot keep it (" + why() + ")";
  if (!failed.empty()) {
    notScanned(totals_.notScanned.unreadable, display, failed, true);
    return;
  }
  scans_.progress(display);
  scans_.scan(copy.release(), st, "stdin",
              [this, display](const ItemResult* r, const ScanPool::FileRead& read) {
                scanned({}, display, {}, false, r, read);
              },
              false);
}

// Sorted by the upper-case name, the host bytes deciding between case twins, which stay two
// entries. The listing's type too: a plain file then costs the walk no look-up of its own.
FolderScan::Listing FolderScan::list(const fs::path& host) {
  Listing out;
  out.listed = true;
  DIR* dir = ::opendir(host.c_str());
  if (!dir) {
    out.openError = errno;
    return out;
  }
  std::vector<std::tuple<std::string, std::string, unsigned char, ino_t>> sorted;
  errno = 0;
  while (dirent* d = ::readdir(dir)) {
    if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0)
      sorted.emplace_back(dos::upperCase(d->d_name), d->d_name, d->d_type, d->d_ino);
    errno = 0;
  }
  out.readError = errno;
  ::closedir(dir);
  if (out.readError) return out;
  std::sort(sorted.begin(), sorted.end());
  out.names.reserve(sorted.size());
  for (auto& [upper, name, type, ino] : sorted) out.names.push_back({std::move(name), type, ino});
  return out;
}

// Folders listed ahead of the walk. Each is asked for once and taken once, in the walk's order;
// a listing not taken (the walk stopped, or did not enter the folder) is let go.
class FolderScan::Lister {
 public:
  explicit Lister(unsigned threads) : threads_(threads) {}
  ~Lister() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    ready_.notify_all();
    for (auto& t : pool_) t.join();
  }
  void ask(const fs::path& folder) {
    auto job = std::make_shared<Job>();
    job->folder = folder;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(job);
      asked_.emplace(folder.native(), job);
      if (pool_.size() < threads_ && idle_ == 0) pool_.emplace_back([this] { run(); });
    }
    ready_.notify_one();
  }
  // The listing asked for, once made; none (listed false) when it was not asked for.
  Listing take(const fs::path& folder) {
    std::unique_lock lock(mutex_);
    auto it = asked_.find(folder.native());
    if (it == asked_.end()) return {};
    auto job = it->second;
    asked_.erase(it);
    if (!job->started) {  // not begun yet: listed here rather than waited for
      job->started = true;
      lock.unlock();
      return list(folder);
    }
    done_.wait(lock, [&] { return job->done; });
    return std::move(job->listing);
  }
  // Drops what was asked for below a folder the walk has left.
  void forgetUnder(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    for (auto it = asked_.begin(); it != asked_.end();) {
      if (it->second->folder.parent_path() == folder) {
        it->second->started = true;  // never begun now
        it = asked_.erase(it);
      } else {
        ++it;
      }
    }
  }

 private:
  struct Job {
    fs::path folder;
    Listing listing;
    bool started = false, done = false;
  };
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      while (!quit_ && queue_.empty()) {
        ++idle_;
        ready_.wait(lock);
        --idle_;
      }
      if (quit_) return;
      auto job = std::move(queue_.front());
      queue_.pop_front();
      if (job->started) continue;
      job->started = true;
      lock.unlock();
      Listing made = list(job->folder);
      lock.lock();
      job->listing = std::move(made);
      job->done = true;
      done_.notify_all();
    }
  }
  const unsigned threads_;
  std::mutex mutex_;
  std::condition_variable ready_, done_;
  std::deque<std::shared_ptr<Job>> queue_;
  std::unordered_map<std::string, std::shared_ptr<Job>> asked_;
  std::vector<std::thread> pool_;
  unsigned idle_ = 0;
  bool quit_ = false;
};

void FolderScan::folder(const fs::path& host, const std::string& display, FileId id,
                        bool viaLink) {
  // The folder that will hold the quarantine is listed after every action before it, so that
  // a quarantine made by an earlier file is listed (and left out) as a one-thread walk does.
  const bool moving = settings_.action == InfectedAction::Quarantine || settings_.action == InfectedAction::Move;
  if (moving && !quarantineId_ && quarantineParent_ &&
      id == *quarantineParent_)
    scans_.drain();
  if (quarantineId_ && id == *quarantineId_) {
    notScanned(totals_.notScanned.own, display, "the quarantine folder", false);
    return;
  }
  if (std::find(ancestors_.begin(), ancestors_.end(), id) != ancestors_.end()) {
    notScanned(totals_.notScanned.brokenLinks, display, "symbolic link loop", false);
    return;
  }
  if (viaLink) {
    // A folder is scanned once, under its real path: inside a scanned path that is where the
    // walk finds it, elsewhere the link leads there now.
    std::error_code ec;
    const fs::path real = fs::canonical(host, ec);
    if (ec) {
      notScanned(totals_.notScanned.unreadable, display, "cannot follow the link (" + ec.message() + ")", true);
    } else if (inRoots(real)) {
      notScanned(totals_.notScanned.reachedAgain, display,
                 "symbolic link to a folder inside the scanned path (" + places_.displayOf(real) + ")", false);
    } else if (visited_.count(id)) {
      notScanned(totals_.notScanned.reachedAgain, display,
                 "symbolic link to a folder already scanned (" + places_.displayOf(real) + ")", false);
    } else {
      folder(real, places_.displayOf(real), id, false);
    }
    return;
  }
  if (!visited_.insert(id).second) {
    notScanned(totals_.notScanned.reachedAgain, display, "another name of a folder already scanned", false);
    return;
  }
  // Only where a new file system starts (and at the top) can a virtual one begin.
  if (ancestors_.empty() || ancestors_.back().dev != id.dev) {
    if (const char* kind = virtualFileSystem(host)) {
      notScanned(totals_.notScanned.virtualFs, display,
                 std::string("virtual file system (") + kind + ") - not entered", false);
      return;
    }
  }
  Listing listing = lister_ ? lister_->take(host) : Listing();
  if (!listing.listed) listing = list(host);
  if (listing.openError) {
    const int err = listing.openError;
    if (err == ENOENT)
      notScanned(totals_.notScanned.vanished, display, "folder vanished during the scan", false);
    else
      notScanned(totals_.notScanned.unreadable, display, "cannot read the folder (" + why(err) + ")",
                 true);
    return;
  }
  if (listing.readError) {
    notScanned(totals_.notScanned.unreadable, display,
               "cannot read the folder (" + why(listing.readError) + ")", true);
    return;
  }
  auto& names = listing.names;
  // A quarantine of another scanner (a rescue scan of the FENRU folder): copies made before
  // copies had a header are known by its index.
  std::vector<std::string> listedCopies;
  for (const auto& n : names)
    if (n.name == Quarantine::kIndexName) listedCopies = Quarantine(host, display).listedCopies();
  ancestors_.push_back(id);
  struct Sub {
    std::string name;
    FileId id;
    bool link;
  };
  std::vector<Sub> folders;
  // Files of a folder first, then its subfolders, as a DOS tree walk shows them.
  // A plain file's path and report name are made on the scanning thread that looks it up: with
  // many small files the walk's own thread is what sets the pace.
  Here folderHere{host, display, id, {}};
  for (const auto& cache : places_.cachePaths)
    if (cache.parent_path().native() == host.native()) folderHere.own.push_back(cache.filename().string());
  const auto here = std::make_shared<const Here>(std::move(folderHere));
  // Every entry goes to the pool one of two ways: by name, looked up on the scanning thread, or
  // with what a look-up here found. A stop before its work began cuts the report there.
  const auto cutShort = [this] { cut_ = totals_.stopped = true; };
  const auto sendByName = [&](std::string n) {
    scans_.entry([this, here, n = std::move(n)] { entry(here->host / n, joinDosPath(here->display, n)); },
                 false, cutShort);
  };
  const auto sendLooked = [&](const fs::path& p, const std::string& n, const struct stat& lst,
                              bool inTurn = false, std::uint64_t bytes = 0) {
    scans_.entry([this, p, d = joinDosPath(display, n), lst] { entry(p, d, &lst); }, inTurn, cutShort,
                 bytes);
  };
  // Plain files the record of earlier scans holds (by the listing's inode number) go out
  // together: most are known, and one look-up costs less than handing a file over alone. A
  // batch ends at about a megabyte by their recorded sizes, so that the few that changed since
  // are still read side by side.
  std::vector<std::string> likely;
  std::uint64_t likelyBytes = 0;
  auto sendLikely = [&] {
    likelyBytes = 0;
    if (likely.empty()) return;
    scans_.entry([this, here, batch = std::move(likely)] { this->likely(here, batch); }, false,
                 cutShort);
    likely.clear();
  };
  // A large file the record likely holds is looked up here (and in a small folder every one): a
  // batch of its own would cost more than the look-up, and if it changed it is still read side
  // by side with the rest.
  int dir = -1;
  bool dirOpened = false;
  const bool sized = names.size() <= kSizedFolder && scans_.sideBySide();
  Run run;
  for (auto& [n, type, ino] : names) {
    if (stopping()) break;
    if (!listedCopies.empty() && std::find(listedCopies.begin(), listedCopies.end(), n) != listedCopies.end()) {
      endRun(here, run);
      sendLikely();
      notScanned(totals_.notScanned.own, joinDosPath(display, n), "own file, not scanned", false);
      continue;
    }
    if (type == DT_REG && !exclude_.empty() && leftOut(joinDosPath(display, n), false)) {
      endRun(here, run);  // the line after those of the files before it
      sendLikely();
      excluded(joinDosPath(display, n), false);
      continue;
    }
    if (type == DT_REG)
      if (auto size = scans_.mayKnow(id.dev, std::uint64_t(ino))) {
        if (sized || *size >= kLikelyBatchBytes / 2) {
          sendLikely();
          if (!dirOpened) dir = openHere(*here), dirOpened = true;
          struct stat lst {};
          bool looked = false;
          if (takeKnown(dir, *here, n, run, lst, looked)) continue;
          endRun(here, run);
          if (looked)
            sendLooked(host / n, n, lst);
          else
            sendByName(std::move(n));
          continue;
        }
        endRun(here, run);
        likely.push_back(std::move(n));
        likelyBytes += *size;
        if (likely.size() == kLikelyBatch || likelyBytes >= kLikelyBatchBytes) sendLikely();
        continue;
      }
    endRun(here, run);
    sendLikely();
    if (type == DT_REG && sized) {
      // In a folder of few entries each is looked up here: the largest are then read first.
      if (!dirOpened) dir = openHere(*here), dirOpened = true;
      struct stat lst {};
      if (dir >= 0 && ::fstatat(dir, n.c_str(), &lst, AT_SYMLINK_NOFOLLOW) == 0) {
        sendLooked(host / n, n, lst, false, S_ISREG(lst.st_mode) ? std::uint64_t(lst.st_size) : 0);
        continue;
      }
    }
    if (type == DT_REG) {
      sendByName(std::move(n));
      continue;
    }
    const fs::path p = host / n;
    struct stat lst {}, st {};
    if (::lstat(p.c_str(), &lst) != 0) {
      const int err = errno;
      notScanned(err == ENOENT ? totals_.notScanned.vanished : totals_.notScanned.unreadable,
                 joinDosPath(display, n),
                 err == ENOENT ? "vanished during the scan" : "cannot open (" + why(err) + ")",
                 err != ENOENT);
      continue;
    }
    const bool link = S_ISLNK(lst.st_mode);
    const std::string shown = joinDosPath(display, n);
    if (link && !following(true) && !following(false)) {
      notScanned(totals_.notScanned.links, shown, "symbolic link not followed", false);
      continue;
    }
    if (link && ::stat(p.c_str(), &st) != 0) {
      notScanned(totals_.notScanned.brokenLinks, shown, linkFault(errno), false);
      continue;
    }
    if (!link) st = lst;
    const bool isFolder = S_ISDIR(st.st_mode);
    if (link && !following(isFolder)) {
      notScanned(totals_.notScanned.links, shown, "symbolic link not followed", false);
      continue;
    }
    if (isFolder) {
      folders.push_back({n, idOf(st), link});
      continue;
    }
    if (excluded(shown, false)) continue;
    // A link waits for every action before it, as one of them may have moved its target.
    sendLooked(p, n, lst, link && settings_.action != InfectedAction::Report);
  }
  endRun(here, run);
  sendLikely();
  if (dir >= 0) ::close(dir);
  if (settings_.subfolders) {
    // Subfolders on the same file system are listed ahead, a few at a time, on threads of their
    // own: listing a large folder costs the kernel more than the walk's thread spends on it.
    // Not when files are moved or deleted: the quarantine must be listed after what went in.
    const bool ahead = settings_.action == InfectedAction::Report && folders.size() >= kListAheadFrom;
    std::size_t asked = 0;
    for (std::size_t i = 0; i < folders.size(); ++i) {
      const auto& f = folders[i];
      if (stopping()) break;
      for (; ahead && asked < folders.size() && asked < i + kListAhead; ++asked)
        if (!folders[asked].link && folders[asked].id.dev == id.dev) {
          if (!lister_) lister_ = std::make_unique<Lister>(kListers);
          lister_->ask(host / folders[asked].name);
        }
      const std::string shown = joinDosPath(display, f.name);
      if (!excluded(shown, true)) folder(host / f.name, shown, f.id, f.link);
    }
    if (lister_) lister_->forgetUnder(host);
  }
  ancestors_.pop_back();
}

namespace {
bool holds(const std::vector<FileId>& ids, FileId id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}
}  // namespace

int FolderScan::openHere(const Here& here) {
  // Its files are looked up in the folder itself, once it is known to be the one listed: a
  // look-up by path walks every folder above it again.
  int dir = ::open(here.host.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  if (dir >= 0 && (::fstat(dir, &st) != 0 || idOf(st) != here.id)) {
    ::close(dir);
    dir = -1;
  }
  return dir;
}

bool FolderScan::takeKnown(int dir, const Here& here, const std::string& name, Run& run, struct stat& st,
                           bool& looked) {
  looked = dir >= 0 && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!looked || !S_ISREG(st.st_mode) || holds(places_.reports, idOf(st)) || holds(places_.caches, idOf(st)) ||
      std::find(here.own.begin(), here.own.end(), name) != here.own.end())
    return false;
  const auto limit = settings_.maxFileSize.value_or(0);
  if (limit && std::uint64_t(st.st_size) > limit) return false;  // said as the walk takes it alone
  const FileStamp stamp = FileStamp::of(st);
  if (!scans_.cleanInRecord(stamp)) return false;
  run.stamps.push_back(stamp);
  if (settings_.cleanLines) run.names.push_back(name);
  return true;
}

void FolderScan::endRun(const std::shared_ptr<const Here>& here, Run& run) {
  if (run.stamps.empty()) return;
  scans_.then([this, here, r = std::move(run)] {
    scans_.keptClean(r.stamps);  // counted there: nothing of them was read
    if (cut_) return;
    for (const auto& n : r.names) out_.line(joinDosPath(here->display, n) + "  OK");
  });
  run = Run();
}

void FolderScan::likely(const std::shared_ptr<const Here>& folder, const std::vector<std::string>& names) {
  const Here& here = *folder;
  // A lone file is not worth opening the folder for.
  const int dir = names.size() > 2 ? openHere(here) : -1;
  Run run;
  for (const auto& n : names) {
    if (scans_.stopRequested()) {
      endRun(folder, run);
      stopping();
      break;
    }
    struct stat st {};
    bool looked = false;
    if (takeKnown(dir, here, n, run, st, looked)) continue;
    // Anything else goes as the walk would take it alone, after those before it.
    endRun(folder, run);
    entry(here.host / n, joinDosPath(here.display, n), looked ? &st : nullptr);
  }
  endRun(folder, run);
  if (dir >= 0) ::close(dir);
}

FolderScan::~FolderScan() = default;

void FolderScan::entry(const fs::path& host, const std::string& display, const struct stat* listed,
                       bool named) {
  if (stopping()) return;
  struct stat lst {}, st {};
  if (listed) {
    lst = *listed;
  } else if (::lstat(host.c_str(), &lst) != 0) {
    const int err = errno;
    if (err == ENOENT)
      notScanned(totals_.notScanned.vanished, display, "vanished during the scan", false);
    else
      notScanned(totals_.notScanned.unreadable, display, "cannot open (" + why(err) + ")", true);
    return;
  }
  const bool link = S_ISLNK(lst.st_mode);
  if (!link) {
    st = lst;
  } else if (!named && !following(false) && !following(true)) {
    notScanned(totals_.notScanned.links, display, "symbolic link not followed", false);
    return;
  } else if (::stat(host.c_str(), &st) != 0) {
    notScanned(totals_.notScanned.brokenLinks, display, linkFault(errno), false);
    return;
  } else if (!named && !following(S_ISDIR(st.st_mode))) {
    notScanned(totals_.notScanned.links, display, "symbolic link not followed", false);
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    // Never opened: a FIFO would wait for a writer, a device may never end.
    notScanned(totals_.notScanned.special, display, specialKind(st.st_mode), false);
    return;
  }
  file(host, display, link, link ? nullptr : &st);
}

void FolderScan::file(const fs::path& host, const std::string& display, bool viaLink,
                      const struct stat* looked) {
  constexpr char kOwn[] = "own file, not scanned";
  for (const auto& cache : places_.cachePaths)
    if (host.native() == cache.native()) {
      notScanned(totals_.notScanned.own, display, kOwn, false);
      return;
    }
  if (looked && overSizeLimit(display, std::uint64_t(looked->st_size))) return;
  // A file known as it is now is not even opened.
  if (looked && !viaLink && !holds(places_.reports, idOf(*looked)) &&
      !holds(places_.caches, idOf(*looked))) {
    ScanPool::Done done = [this, host, display, id = idOf(*looked)](const ItemResult* r,
                                                                    const ScanPool::FileRead& read) {
      scanned(host, display, id, false, r, read);
    };
    if (scans_.known(*looked, done)) return;
  }
  // O_NONBLOCK: the entry may have become a FIFO since it was looked at.
  int fd = ::open(host.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT)
      notScanned(totals_.notScanned.vanished, display, "vanished during the scan", false);
    else
      notScanned(totals_.notScanned.unreadable, display, "cannot open (" + why(err) + ")", true);
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    notScanned(totals_.notScanned.special, display, specialKind(st.st_mode), false);
    return;
  }
  const FileId id = idOf(st);
  if (holds(places_.reports, id)) {
    ::close(fd);
    return;
  }
  if (holds(places_.caches, id)) {
    ::close(fd);
    notScanned(totals_.notScanned.own, display, kOwn, false);
    return;
  }
  if (!looked && overSizeLimit(display, std::uint64_t(st.st_size))) {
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
        notScanned(totals_.notScanned.own, display, "a file in the quarantine folder", false);
        return;
      }
    }
  }
  scans_.progress(display);
  if (st.st_size >= (1 << 20)) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);  // read ahead further
  scans_.scan(fd, st, host.filename().string(),
              [this, host, display, id, viaLink](const ItemResult* r, const ScanPool::FileRead& read) {
                scanned(host, display, id, viaLink, r, read);
              });
}

void FolderScan::scanned(const fs::path& host, const std::string& display, FileId id, bool viaLink,
                         const ItemResult* result, const ScanPool::FileRead& read) {
  if (cut_) return;
  if (!result) {  // the stop came before this file was read
    cut_ = totals_.stopped = true;
    return;
  }
  const ItemResult& r = *result;
  if (r.own) {
    ++totals_.notScanned.own;
    if (!settings_.infectedOnly) out_.line(display + "  skipped: own file, not scanned");
    return;
  }
  // A file the record knew is counted there: nothing of it was read.
  if (!read.known) {
    ++totals_.files;
    totals_.bytes += read.bytes;
    totals_.members += r.members;
  }
  std::set<std::vector<std::string>> infected;
  for (const auto& f : r.findings) {
    auto where = memberText(f.members);
    out_.line(display + (where.empty() ? "" : "  " + where) + "  infected: " + f.signature);
    infected.insert(f.members);
  }
  for (const auto& p : r.problems) {
    auto where = memberText(p.members);
    const std::string head = display + (where.empty() ? "" : "  " + where) + "  ";
    // A limit reached is a notice, as with clamscan, unless asked to be more.
    if (p.limit && !settings_.alertExceedsMax) {
      ++totals_.limits;
      if (!settings_.infectedOnly) out_.line(head + p.message);
      continue;
    }
    out_.line(head + "error: " + p.message);
    ++totals_.errors;
  }
  for (const auto& u : r.unopened) {
    auto where = memberText(u.members);
    out_.line(display + (where.empty() ? "" : "  " + where) + "  inside not scanned: " + u.type);
  }
  totals_.infected += infected.size();
  totals_.unopened += r.unopened.size();
  if (r.findings.empty() && r.problems.empty() && r.unopened.empty() && settings_.cleanLines && !r.stopped)
    out_.line(display + "  OK");
  if (!r.findings.empty())
    act(host, display, id, viaLink, r.container, r.findings.front().signature);
  if (r.stopped) cut_ = totals_.stopped = true;
}

void FolderScan::act(const fs::path& host, const std::string& display, FileId scanned,
                     bool viaLink, bool container, const std::string& signature) {
  if (settings_.action == InfectedAction::Report) return;
  if (host.empty()) {
    out_.line(display + "  left in place: standard input");
    return;
  }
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
  if (ec || !inRoots(real)) {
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
  Quarantine q(places_.quarantine, places_.quarantineDisplay);
  auto moved = q.put(host, display, scanned.dev, scanned.ino, signature);
  if (!moved) {
    out_.line(display + "  error: could not be moved (" + moved.error().message + ")");
    ++totals_.errors;
    return;
  }
  if (!quarantineId_ && ::stat(places_.quarantine.c_str(), &st) == 0) quarantineId_ = idOf(st);
  out_.line(display + "  moved to " + joinDosPath(places_.quarantineDisplay, *moved));
}

}  // namespace fenru::scanner
