// ATTRIB, DELTREE and SYS: the system tools, built in so they run wherever the interpreter does.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "dos/attributes.h"
#include "dos/folder_listing.h"
#include "dos/wildcard.h"
#include "shell/commands.h"
#include "shell/file_helpers.h"
#include "shell/messages.h"

namespace fenru::shell {

namespace {

// ---- ATTRIB ---------------------------------------------------------------------------------

struct AttribChange {
  // An empty optional leaves that attribute as it is, while false clears it; applied() relies on
  // the difference.
  std::optional<bool> readOnly, archive, system, hidden;
  bool any() const { return readOnly || archive || system || hidden; }
  dos::Attributes applied(dos::Attributes a) const {
    if (readOnly) a.readOnly = *readOnly;
    if (archive) a.archive = *archive;
    if (system) a.system = *system;
    if (hidden) a.hidden = *hidden;
    return a;
  }
};

std::string attribLine(const dos::Attributes& a, const std::string& path) {
  // The letters have fixed columns: archive and read-only alone put A at index 0 and R at index 5,
  // before the path.
  std::string s = "           ";  // "A  SHR     ": archive, then system, hidden, read-only
  if (a.archive) s[0] = 'A';
  if (a.system) s[3] = 'S';
  if (a.hidden) s[4] = 'H';
  if (a.readOnly) s[5] = 'R';
  return s + path;
}

struct AttribTarget {
  fs::path host;
  std::string shown;
};

// Lists the matches of this folder first, then those of its subfolders, depth first. host and
// folder name the same place, one for the host and one for the shown DOS path, and go down
// together.
void collect(const fs::path& host, const dos::Location& folder, const std::string& pattern,
             bool recurse, std::vector<AttribTarget>& out) {
  for (const auto& e : dos::matchEntries(host, pattern, {.hiddenSystem = true}))
    out.push_back({host / e.name, dosPathOf(folder, e.name)});
  if (!recurse) return;
  for (const auto& e : dos::listFolder(host)) {
    if (!e.isFolder) continue;
    struct stat st {};
    // A link to a folder is not entered, since it could lead back up the tree or out of it.
    if (::lstat((host / e.name).c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    dos::Location sub = folder;
    sub.dirs.push_back(e.name);
    collect(host / e.name, sub, pattern, recurse, out);
  }
}

// ---- DELTREE --------------------------------------------------------------------------------

// The folders being emptied, from the one named down to the one being emptied now.
using FolderChain = std::vector<std::pair<dev_t, ino_t>>;

bool removeTree(const dos::DriveMap& drives, const fs::path& host, FolderChain& chain);

// Removes what a folder holds, whatever its attributes; links are removed, never followed.
bool emptyFolder(const dos::DriveMap& drives, const fs::path& host, const struct stat& self,
                 FolderChain& chain) {
  // Removing names from a folder needs owner write and search permission (0300), so mode 0500 is
  // raised to 0700 first.
  if ((self.st_mode & 0300) != 0300) ::chmod(host.c_str(), self.st_mode | 0700);
  DIR* d = ::opendir(host.c_str());
  if (!d) return false;
  // The names are gathered and the folder closed before anything is removed: deleting during
  // readdir may upset the listing, and each level would hold a descriptor open.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  chain.emplace_back(self.st_dev, self.st_ino);
  bool ok = true;
  // removeTree stands left of && so that it runs for every name, even after one has failed.
  for (const auto& n : names) ok = removeTree(drives, host / n, chain) && ok;
  chain.pop_back();
  return ok;
}

bool removeTree(const dos::DriveMap& drives, const fs::path& host, FolderChain& chain) {
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) return true;
  // lstat does not follow links, so a link to a folder lands here and only the link goes.
  if (!S_ISDIR(st.st_mode)) return ::unlink(host.c_str()) == 0;
  // A folder already being emptied is never entered again (a host path cut short, as by a NUL,
  // names it once more): that would recurse without end.
  if (std::find(chain.begin(), chain.end(), std::pair{st.st_dev, st.st_ino}) != chain.end())
    return false;
  bool ok = emptyFolder(drives, host, st, chain);
  if (dos::isDriveRoot(drives, host)) return ok;  // another drive lives here: keep its folder
  return ::rmdir(host.c_str()) == 0 && ok;
}

}  // namespace

// With no + or - switch this lists attributes, otherwise it changes them. A file spec that fails
// sets the status to 1 and the others are still handled.
int runAttrib(Session& s, const Args& args, const Streams& io) {
  AttribChange change;
  for (const auto& sw : args.switches) {
    if (sw == "/S") continue;
    // For -R, sw[1] picks readOnly and sw[0] makes it false. Any letter but R, A and S falls to
    // hidden, so the switches let in must be limited to those and H.
    const char letter = sw[1];
    (letter == 'R' ? change.readOnly : letter == 'A' ? change.archive
                   : letter == 'S' ? change.system : change.hidden) = sw[0] == '+';
  }
  const bool recurse = args.has("/S");
  std::vector<std::string> fileSpecs = args.names;
  if (fileSpecs.empty()) fileSpecs.emplace_back("*.*");
  int status = 0;
  for (const auto& fileSpec : fileSpecs) {
    auto r = s.resolve(fileSpec);
    if (!r) {
      io.error(msg::about(r.error().message, dos::upperCase(fileSpec)));
      status = 1;
      continue;
    }
    std::vector<AttribTarget> targets;
    dos::Location folder = r->folder;
    std::string pattern = r->name;
    // A path with no last component, such as a drive's root, stands for the entries of the folder
    // it names.
    if (r->name.empty()) {
      folder = folderOf(*r);
      pattern = "*.*";
    }
    const fs::path host = *dos::hostFolder(s.drives, folder);
    // /S goes through collect even for a plain name that exists here, because the name is looked
    // for in the subfolders too.
    if (!dos::hasWildcards(pattern) && r->exists && !recurse) {
      targets.push_back({r->host, dosPathOf(folder, pattern)});
    } else {
      collect(host, folder, pattern, recurse, targets);
    }
    if (targets.empty()) {
      io.error(msg::about(msg::kFileNotFound, dosPathOf(folder, pattern)));
      status = 1;
      continue;
    }
    for (const auto& t : targets) {
      dos::Attributes a = dos::getAttributes(t.host);
      if (!change.any()) {
        io.line(attribLine(a, t.shown));
        continue;
      }
      // staysInDrive comes first, so setAttributes is not called on a file for which it says no.
      if (!dos::staysInDrive(s.drives, folder.drive, t.host) ||
          !dos::setAttributes(t.host, change.applied(a))) {
        io.error(msg::about(msg::kAccessDenied, t.shown));
        status = 1;
      }
    }
  }
  return status;
}

int runDeltree(Session& s, const Args& args, const Streams& io) {
  const bool yes = args.has("/Y");
  for (const auto& path : args.names) {
    auto r = s.resolve(path);
    if (!r) {
      if (r.error().message != msg::kPathNotFound) io.error(r.error().message);
      continue;  // a path that is not there is nothing to delete
    }
    struct Target {
      fs::path host;
      std::string shown;
      bool isFolder;
    };
    std::vector<Target> targets;
    // Shown names keep the path as typed, in upper case: entry A.TXT of c:\tempa\*.* is shown as
    // C:\TEMPA\A.TXT.
    const std::string prefix = typedPrefix(path);
    if (r->name.empty()) {
      // "A:\" or "C:\TEMPA\": the folder named, or everything on the drive when it is the root.
      targets.push_back({r->host, dos::upperCase(path), true});
    } else if (dos::hasWildcards(r->name)) {
      const fs::path host = *dos::hostFolder(s.drives, r->folder);
      for (const auto& e : dos::matchEntries(host, r->name, {.folders = true, .hiddenSystem = true}))
        targets.push_back({host / e.name, dos::upperCase(prefix + e.name), e.isFolder});
    } else if (r->exists && !r->isNulDevice && dos::isValid83(r->name)) {
      targets.push_back({r->host, dos::upperCase(path), r->isFolder});
    }
    for (const auto& t : targets) {
      if (!yes) {
        std::string q = t.isFolder ? "Delete directory \"" + t.shown + "\" and all its subdirectories? [yn] "
                                   : "Delete file \"" + t.shown + "\"? [yn] ";
        if (!askYesNo(io.in, io.out, q)) continue;
      }
      io.line("Deleting " + t.shown + "...");
      FolderChain chain;
      if (!removeTree(s.drives, t.host, chain)) io.error(msg::about(msg::kAccessDenied, t.shown));
      if (!dos::isDriveRoot(s.drives, t.host)) dos::forgetAttributes(t.host);
    }
  }
  return 0;
}

int runSys(Session& s, const Args& args, const Streams& io) {
  const std::string& d = args.names[0];
  bool driveOnly = d.size() == 2 || (d.size() == 3 && (d[2] == '\\' || d[2] == '/'));
  if (d.size() < 2 || d[1] != ':' || !driveOnly || !s.drives.exists(d[0]))
    return io.fail(msg::kInvalidDrive);
  const fs::path root = *s.drives.root(d[0]);
  auto place = [&](std::string_view name) {
    // Reuses the spelling of an entry already there, so SYS replaces it rather than adding a
    // second file beside it.
    auto existing = dos::findEntry(root, name);
    return root / (existing ? *existing : std::string(name));
  };
  const fs::path command = place("COMMAND.COM");
  // When the interpreter runs from the target's own COMMAND.COM, the copy is skipped, as source
  // and destination are one file.
  bool ok = sameFile(s.selfExe, command) || copyBytes(s.selfExe, command, 0755);
  const struct {
    std::string_view name, text;
  } systemFiles[] = {
      {"IO.SYS", "FENRU system file: the boot mode of the interpreter starts here\r\n"},
      {"MSDOS.SYS", ";FENRU system file\r\n"},
  };
  for (const auto& f : systemFiles) {
    const fs::path host = place(f.name);
    ::unlink(host.c_str());
    dos::forgetAttributes(host);
    // ok comes last so that a failure with one file does not keep the next from being written.
    ok = writeText(host, f.text) &&
         dos::setAttributes(host, {.readOnly = true, .hidden = true, .system = true}) && ok;
  }
  if (!ok) return io.fail(msg::kSysFailed);
  io.line(msg::kSystemTransferred);
  return 0;
}

}  // namespace fenru::shell
