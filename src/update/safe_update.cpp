// The parts of the update that keep every database whole: the staged fetch, and putting back
// what an interrupted housecleaning left in C:\TEMPA.
#include "update/safe_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>

#include "dos/drive_map.h"
#include "dos/folder_listing.h"
#include "dos/sync_folder.h"
#include "frame/work_lock.h"
#include "outside/update_commands.h"
#include "update/list_entry.h"
#include "update/notice.h"
#include "update/sha256.h"

namespace fenru {

namespace fs = std::filesystem;

namespace {

void removeTree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

std::optional<fs::path> hostOf(OpenFile& file, const std::string& name) {
  try {
    return file.hostPath(name);
  } catch (const Failure&) {
    return std::nullopt;
  }
}

struct FileTime {
  std::uint64_t size = 0;
  timespec mtime{};
  bool operator==(const FileTime& o) const {
    return size == o.size && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

std::optional<FileTime> fileTime(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileTime{static_cast<std::uint64_t>(st.st_size), st.st_mtim};
}

// "2,894": sizes on the screen as the scanner's report writes them.
std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string bytes(std::uint64_t n) { return grouped(n) + (n == 1 ? " byte" : " bytes"); }

// The downloader's glob *.* takes names with a dot; ours skips the hidden ones it keeps.
bool fetchedByGlob(const std::string& name) {
  return !name.empty() && name[0] != '.' && name.find('.') != std::string::npos;
}

std::string readSmallFile(const fs::path& p, bool& found) {
  found = false;
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return "";
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    found = true;
    char buf[64 * 1024];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      if (text.size() > (64u << 20)) break;  // no listing of ours is this long
    }
  }
  ::close(fd);
  return text;
}

// An empty (sparse) file of the same size and time as the one here: the downloader's -N
// compares exactly those, so it fetches what it would fetch here, and the staging costs no
// data blocks.
bool makePlaceholder(const fs::path& path, const FileTime& t) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, static_cast<off_t>(t.size)) == 0;
  timespec times[2] = {t.mtime, t.mtime};
  ok = ::futimens(fd, times) == 0 && ok;
  return ::close(fd) == 0 && ok;
}

bool sameDosName(std::string_view a, std::string_view b) {
  return dos::upperCase(a) == dos::upperCase(b);
}

// The host name of the entry here that DOS knows by this name (the name itself first), or
// the name itself.
std::string hostNameHere(const fs::path& here, const std::string& name) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(here / name, ec))) return name;
  for (const auto& e : fs::directory_iterator(here, ec)) {
    std::string n = e.path().filename().string();
    if (sameDosName(n, name)) return n;
  }
  return name;
}

}  // namespace

std::string lastScreenLine(const Console& console) {
  const Screen& s = console.screen();
  for (int r = Screen::kRows - 1; r >= 1; --r) {  // a command's rows: row 25 is the program's
    std::string text = rowText(s, r);
    std::size_t end = text.find_last_not_of(' ');
    if (end == std::string::npos) continue;
    std::size_t start = text.find_first_not_of(' ');
    return text.substr(start, end - start + 1);
  }
  return "";
}

std::string nameList(const std::vector<std::string>& names, std::size_t width) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string next = (i ? ", " : "") + printableEntry(names[i], 14);
    std::size_t left = names.size() - i;
    std::string more = " and " + std::to_string(left) + " more";
    // Room for this name, and for the "and N more" that would have to follow it.
    std::size_t need = out.size() + next.size() + (left > 1 ? more.size() : 0);
    if (need > width && i > 0) return out + more;
    out += next;
  }
  return out;
}

std::string digestOf(OpenFile& file, const std::string& name) {
  auto host = hostOf(file, name);
  if (!host || !fileTime(*host)) return "";
  return sha256OfFile(*host).value_or("");
}

bool copyWhole(OpenFile& file, const std::string& from, const std::string& to) {
  auto src = hostOf(file, from), dst = hostOf(file, to);
  if (!src || !dst) return false;
  auto t = fileTime(*src);
  if (!t) return false;
  const fs::path temp = dst->parent_path() / ("." + dst->filename().string() + ".new");
  int in = ::open(src->c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = out >= 0;
  char buf[64 * 1024];
  while (ok) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      ok = errno == EINTR;
      continue;
    }
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) done += w;
    }
  }
  ::close(in);
  if (out >= 0) {
    timespec times[2] = {t->mtime, t->mtime};  // as COPY keeps it, for the next -N
    ok = ::futimens(out, times) == 0 && ::fsync(out) == 0 && ok;
    ok = ::close(out) == 0 && ok;
  }
  if (ok) ok = ::rename(temp.c_str(), dst->c_str()) == 0;
  if (!ok) {
    std::error_code ec;
    fs::remove(temp, ec);
    return false;
  }
  syncFolder(dst->parent_path());
  return true;
}

std::vector<std::string> incompleteFetches(const std::vector<ListedEntry>& listed,
                                           const std::vector<StagedFile>& staged) {
  std::vector<std::string> out;
  auto listing = [&](const std::string& name) -> const ListedEntry* {
    for (const ListedEntry& e : listed)
      if (e.name == name) return &e;
    return nullptr;
  };
  for (const StagedFile& f : staged) {
    if (!f.fetched) continue;
    const ListedEntry* e = listing(f.name);
    if (!f.plain)
      out.push_back(f.name + " arrived as a link or folder, not as a plain file");
    else if (!e)
      out.push_back(f.name + " arrived, but the server's list of files does not name it");
    else if (e->kind == ListedEntry::Kind::Link)
      out.push_back(f.name + " is a link on the server: what arrived cannot be checked");
    else if (e->kind != ListedEntry::Kind::File)
      out.push_back(f.name + " arrived, but the server lists it as no plain file");
    else if (e->size != f.size)
      out.push_back(f.name + " arrived with " + bytes(f.size) + "; the server announced " +
                    grouped(e->size));
  }
  for (const ListedEntry& e : listed) {
    if (e.kind != ListedEntry::Kind::File || !fetchedByGlob(e.name)) continue;
    const StagedFile* here = nullptr;
    for (const StagedFile& f : staged)
      if (f.name == e.name) here = &f;
    if (!here || (!here->fetched && here->size != e.size))
      out.push_back(e.name + " did not arrive (the server lists it with " + bytes(e.size) + ")");
  }
  return out;
}

std::vector<std::string> fetchFailureDetails(const FetchOutcome& fetch) {
  constexpr std::size_t kWidth = 76, kMostFiles = 4;
  std::vector<std::string> out;
  if (fetch.stoppedByEsc)
    out.push_back("The download was stopped by Esc.");
  else if (fetch.status != 0)
    out.push_back(printableEntry(fetch.reason, kWidth));
  for (std::size_t i = 0; i < fetch.incomplete.size(); ++i) {
    if (i + 1 == kMostFiles && fetch.incomplete.size() > kMostFiles) {
      out.push_back("... and " + std::to_string(fetch.incomplete.size() - i) + " more");
      break;
    }
    out.push_back(printableEntry(fetch.incomplete[i], kWidth));
  }
  if (fetch.stoppedByEsc) return out;
  out.push_back("The downloader ended with exit status " + std::to_string(fetch.status) +
                (fetch.status == 0 && !fetch.incomplete.empty()
                     ? ", but not every file arrived whole."
                     : "."));
  return out;
}

FetchOutcome fetchIntoPlace(Program& prog, const std::string& fetchLine) {
  FetchOutcome out;
  const fs::path here = fs::current_path();
  const fs::path staging = here / std::string(kFetchFolder);
  removeTree(staging);
  std::error_code ec;
  fs::create_directory(staging, ec);
  std::map<std::string, FileTime> placeholders;
  for (const auto& e : fs::directory_iterator(here, ec)) {
    std::string name = e.path().filename().string();
    if (name.empty() || name[0] == '.' || name == kFetchFolder) continue;
    auto t = fileTime(e.path());
    if (!t) continue;
    if (!makePlaceholder(staging / name, *t)) {
      out.placeError = "FETCH$\\" + name + " could not be made: " + std::strerror(errno);
      removeTree(staging);
      return out;
    }
    placeholders[name] = *t;
  }
  if (ec) {
    out.placeError = std::string("the staging folder FETCH$ could not be made: ") + ec.message();
    removeTree(staging);
    return out;
  }

  const CommandRunner::Outcome run = prog.commands.runStoppable(fetchLine);
  out.status = run.status;
  out.stoppedByEsc = run.stoppedByEsc;
  out.reason = lastScreenLine(prog.console);

  // What the downloader wrote: a new name, or a placeholder it replaced. Anything but a plain
  // file is never placed (lstat: a link could name any file of the host).
  std::vector<std::string> all, fetched;
  std::vector<StagedFile> staged;
  for (const auto& e : fs::directory_iterator(staging, ec)) {
    std::string name = e.path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    const FileTime t{static_cast<std::uint64_t>(st.st_size), st.st_mtim};
    auto p = placeholders.find(name);
    const bool wrote = p == placeholders.end() || !(p->second == t) || !S_ISREG(st.st_mode);
    staged.push_back({name, t.size, S_ISREG(st.st_mode), wrote});
    if (!S_ISREG(st.st_mode)) continue;
    all.push_back(name);
    if (wrote) fetched.push_back(name);
  }
  bool listingFound = false;
  const std::string listingText =
      readSmallFile(staging / std::string(kFetchListing), listingFound);
  out.incomplete = incompleteFetches(parseFtpListing(listingText), staged);
  if (!listingFound && out.status == 0)  // else the downloader's own reason says why
    out.incomplete.insert(out.incomplete.begin(), "the server's list of files did not arrive");
  if (out.status != 0 || !out.incomplete.empty()) {
    removeTree(staging);
    return out;
  }
  // A fetched name that DOS cannot tell from another fetched one, or a new name that would take
  // the place of a file here by another spelling, is not used, and both are named. A file
  // here of its own exact name it simply replaces (its twin here is the housecleaning's to see).
  std::vector<std::string> toPlace;
  for (const std::string& name : fetched) {
    bool twin = false;
    for (const std::string& other : all) {
      if (other == name || !sameDosName(other, name)) continue;
      const bool otherFetched = std::find(fetched.begin(), fetched.end(), other) != fetched.end();
      if (!otherFetched && placeholders.count(name)) continue;
      twin = true;
      if (std::find(out.twins.begin(), out.twins.end(), other) == out.twins.end())
        out.twins.push_back(other);
    }
    if (!twin) {
      toPlace.push_back(name);
    } else if (std::find(out.twins.begin(), out.twins.end(), name) == out.twins.end()) {
      out.twins.push_back(name);
    }
  }
  std::sort(out.twins.begin(), out.twins.end());
  std::stable_partition(toPlace.begin(), toPlace.end(),
                        [](const std::string& n) { return !sameDosName(n, "XIR.SET"); });
  for (const std::string& name : toPlace) {
    const fs::path target = here / hostNameHere(here, name);
    if (::rename((staging / name).c_str(), target.c_str()) != 0) {
      out.placeError = name + " could not take its place: " + std::strerror(errno);
      break;
    }
    out.placed.push_back(name);
  }
  syncFolder(here);
  removeTree(staging);
  return out;
}

namespace {

// This folder as the TEMPA lock file names its owner.
std::string ownHostFolder() {
  std::error_code ec;
  fs::path here = fs::canonical(fs::current_path(ec), ec);
  return ec ? fs::current_path().string() : here.string();
}

// C:\TEMPA is this folder's to empty and remove: made by its update, or by nobody we know of.
bool tempIsOurs(OpenFile& file) {
  const std::string owner = WorkLocks::tempOwner(file);
  return owner.empty() || owner == ownHostFolder();
}

}  // namespace

bool recoveryUsesTemp(Program& prog) {
  if (prog.file.stamp(std::string(kSavedList))) return true;
  auto host = hostOf(prog.file, std::string(kTempFolder));
  std::error_code ec;
  return host && fs::is_directory(*host, ec) && tempIsOurs(prog.file);
}

void claimTempFolder(Program& prog) { prog.locks.claimTemp(ownHostFolder()); }

std::optional<TempProblem> tempFolderProblem(Program& prog) {
  OpenFile& file = prog.file;
  auto host = hostOf(file, std::string(kTempFolder));
  if (!host) return std::nullopt;  // no drive C: the housecleaning's commands say so
  struct stat st {};
  if (::lstat(host->c_str(), &st) != 0) return std::nullopt;
  // A long host path keeps its end, where the names are.
  std::string hostShown = host->string();
  if (hostShown.size() > 76) hostShown = "..." + hostShown.substr(hostShown.size() - 73);
  hostShown = printableEntry(hostShown, 76);
  const std::string keep = "The housecleaning keeps its copies in a folder C:\\TEMPA and removes it";
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
    const bool link = S_ISLNK(st.st_mode);
    return TempProblem{std::string("C:\\TEMPA IS ") + (link ? "A LINK" : "A FILE") +
                           ", NOT A FOLDER OF FENRU'S - NOT UPDATED",
                       {std::string("C:\\TEMPA is ") + (link ? "a link:" : "a file of yours:"),
                        hostShown, keep + ",", "so it would go: rename or move it, then update again.",
                        "Nothing was fetched or erased."}};
  }
  std::error_code ec, hereEc;
  const fs::path temp = fs::canonical(*host, ec);
  const fs::path here = fs::canonical(fs::current_path(), hereEc);
  if (!ec && !hereEc) {
    auto t = temp.begin();
    auto h = here.begin();
    for (; t != temp.end() && h != here.end() && *t == *h; ++t, ++h) {
    }
    if (t == temp.end())
      return TempProblem{"THIS FOLDER LIES IN C:\\TEMPA - NOT UPDATED",
                         {printableEntry(currentDosFolder(file.drives()) +
                                             " is at or below C:\\TEMPA,", 76),
                          "which the housecleaning empties and removes: FENRU, the scanner and",
                          "every database would go with it. Move the folder out of C:\\TEMPA.",
                          "Nothing was fetched or erased."}};
  }
  const std::string owner = WorkLocks::tempOwner(file);
  if (!owner.empty() && owner != ownHostFolder() &&
      fs::exists(fs::path(owner) / std::string(kSavedList), ec)) {
    auto at = dos::locate(file.drives(), owner);
    return TempProblem{"C:\\TEMPA HOLDS ANOTHER FOLDER'S SAVED DATABASES - NOT UPDATED",
                       {printableEntry("An interrupted update of " + (at ? at->text() : owner) +
                                           " keeps them there.", 76),
                        "Start FENRU in that folder first: it puts them back and removes C:\\TEMPA.",
                        "Nothing was fetched or erased."},
                       true};
  }
  return std::nullopt;
}

Recovery recoverInterruptedUpdate(Program& prog) {
  OpenFile& file = prog.file;
  Recovery r;
  removeTree(fs::current_path() / std::string(kFetchFolder));  // a fetch that never finished
  const std::string temp(kTempFolder);
  const std::string marker(kSavedList);
  auto problem = tempFolderProblem(prog);
  if (problem && !problem->othersCopies) return r;  // C:\TEMPA is not ours to read or remove
  const bool ours = tempIsOurs(file);

  if (file.stamp(marker)) {
    std::vector<std::pair<std::string, std::string>> saved;
    try {
      file.openForReading(marker);
      while (!file.atEndOfFile()) {
        std::string name = file.readItem();
        std::string digest = file.readItem();
        saved.emplace_back(name, digest);
      }
      file.closeAllFiles();
    } catch (const Failure&) {
      file.closeAllFiles();
    }
    for (const auto& [name, digest] : saved) {
      if (digestOf(file, name) == digest) continue;
      const std::string copy = temp + "\\" + name;
      if (digestOf(file, copy) == digest && copyWhole(file, copy, name) &&
          digestOf(file, name) == digest)
        r.restored.push_back(name);
      else
        r.lost.push_back({name, file.stamp(name).has_value(), file.stamp(copy).has_value()});
    }
    if (r.lost.empty()) {
      if (auto host = hostOf(file, temp); host && ours) removeTree(*host);
      if (auto host = hostOf(file, marker)) removeTree(*host);
    }
    return r;
  }

  // No list: C:\TEMPA is from a save that never reached the erase, where every original is
  // still here, or from an earlier program's restore that never ended. A database there that
  // is missing here can only be the second kind (ERASE *.AVC took it): it goes back, when
  // C:\TEMPA is this folder's.
  auto tempHost = hostOf(file, temp);
  if (!ours || !tempHost || !fs::is_directory(*tempHost)) return r;
  for (const dos::FolderEntry& e : dos::matchEntries(*tempHost, "*.AVC", {})) {
    if (file.stamp(e.name)) continue;
    if (copyWhole(file, temp + "\\" + e.name, e.name))
      r.restored.push_back(e.name);
    else
      r.lost.push_back({e.name, false, true});
  }
  return r;
}

bool finishInterruptedUpdate(Program& prog) {
  Recovery r = recoverInterruptedUpdate(prog);
  if (!r.lost.empty()) {
    constexpr std::size_t kMostRows = 5;
    std::vector<std::string> details{"These files are neither whole here nor whole in C:\\TEMPA:"};
    for (std::size_t i = 0; i < r.lost.size(); ++i) {
      if (i + 1 == kMostRows && r.lost.size() > kMostRows) {
        details.push_back("  ... and " + std::to_string(r.lost.size() - i) + " more");
        break;
      }
      const Recovery::Lost& l = r.lost[i];
      details.push_back("  " + printableEntry(l.name, 14) + " here: " +
                        (l.here ? "not the file saved" : "missing") + ", in C:\\TEMPA: " +
                        (l.copy ? "damaged" : "missing"));
    }
    details.push_back("Put good copies of them here, or to go on without them delete SAVED$ here");
    details.push_back("and the folder C:\\TEMPA: the next update then fetches what the server has.");
    showNotice(prog, "AN INTERRUPTED UPDATE LEFT FILES THAT CANNOT BE PUT BACK", details);
    return false;
  }
  if (!r.restored.empty()) {
    showNotice(prog, "AN INTERRUPTED UPDATE WAS FINISHED",
               {"Put back from C:\\TEMPA: " + nameList(r.restored, 50)});
  }
  return true;
}

}  // namespace fenru
