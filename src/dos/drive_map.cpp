/*
 * Translates between DOS paths and host paths through one optional root folder per drive letter.
 * fromEnvironment fills the map; hostFolder and resolve then go from DOS to host, while locate
 * goes from host to DOS. resolve walks a path one component at a time, looks each up on disk with
 * findEntry, and keeps the DOS folder and the host path in step. Nothing found on disk is cached,
 * so each call sees the folders as they are at that moment.
 */
#include "dos/drive_map.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "dos/wildcard.h"

namespace fenru::dos {

namespace {

constexpr std::string_view kDriveVariable = "FENRU_DRIVE_";

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
// Index into the arrays of 26; -1 marks a character that is no letter, and callers test for it
// before indexing.
int slot(char letter) { return isLetter(letter) ? upper(letter) - 'A' : -1; }
bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Bytes no DOS name can hold. A NUL would also cut the host path short: X\<NUL> names X.
bool badNameByte(char ch) {
  // With a signed char, bytes from 0x80 up would be negative and fall under the 0x20 test.
  const auto c = static_cast<unsigned char>(ch);
  return c < 0x20 || ch == '"' || ch == '<' || ch == '>' || ch == '|';
}

bool isDirectory(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// p lies inside (or is) root; both already free of links.
bool within(const fs::path& p, const fs::path& root) {
  // Compares whole path elements, not characters, so /srv/dos2 does not count as inside /srv/dos.
  auto [rootEnd, pIt] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
  if (rootEnd == root.end()) return true;
  // A trailing separator in root gives one empty element at its end.
  return std::next(rootEnd) == root.end() && rootEnd->empty();
}

// weakly_canonical follows links in the part of the path that exists and normalises the rest, so a
// file not yet created still gets a comparable path. On an error only the text is normalised, with
// links left in.
fs::path canonicalOr(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : c;
}

// A written component longer than 8.3 is the same name cut to 8.3; anything odder (two dots,
// a leading dot) is left alone so the lookup simply finds nothing.
std::string fold83(std::string_view comp) {
  // Patterns pass uncut, since to83Key fits each part to its width when they are matched.
  if (hasWildcards(comp)) return std::string(comp);
  std::size_t dot = comp.find('.');
  if (dot == 0 || (dot != std::string_view::npos && comp.find('.', dot + 1) != std::string_view::npos))
    return std::string(comp);
  std::string_view base = comp.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : comp.substr(dot + 1);
  if (base.size() <= 8 && ext.size() <= 3) return std::string(comp);
  // ARCHIVES1.JSON has base ARCHIVES1 and extension JSON, so it becomes ARCHIVES.JSO.
  std::string out(base.substr(0, 8));
  if (dot != std::string_view::npos) out += "." + std::string(ext.substr(0, 3));
  return out;
}

// Only the part before the first dot counts, so NUL.TXT is the device and NULL is not. The size
// test also keeps strncasecmp from reading past a shorter view.
bool isNulName(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  return base.size() == 3 && strncasecmp(base.data(), "NUL", 3) == 0;
}

}  // namespace

// ---- drive map ------------------------------------------------------------------------------

DriveMap DriveMap::fromEnvironment(const Environment& env) {
  DriveMap m;
  std::string name(kDriveVariable);
  name.push_back('A');
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    name.back() = letter;
    auto folder = env.get(name);
    // HOME steps in only when the variable is absent; one set to an empty string leaves C:
    // unmapped.
    if (!folder && letter == 'C') folder = env.get("HOME");
    if (folder && !folder->empty()) m.map(letter, *folder);
  }
  return m;
}

void DriveMap::map(char letter, fs::path folder) {
  int i = slot(letter);
  if (i < 0) return;
  std::error_code ec;
  // A relative folder is tied to the working directory of this moment, so a later change of
  // directory does not move the drive.
  fs::path abs = fs::absolute(folder, ec);
  roots_[i] = (ec ? folder : abs).lexically_normal();
}

std::optional<fs::path> DriveMap::root(char letter) const {
  int i = slot(letter);
  return i < 0 ? std::nullopt : roots_[i];
}

bool DriveMap::exists(char letter) const {
  auto r = root(letter);
  return r && isDirectory(*r);
}

// ---- locations ------------------------------------------------------------------------------

std::string Location::text() const {
  std::string s{upper(drive), ':', '\\'};
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    if (i) s.push_back('\\');
    s += upperCase(dirs[i]);
  }
  return s;
}

std::optional<Location> locate(const DriveMap& drives, const fs::path& folder) {
  const fs::path target = canonicalOr(folder);
  std::optional<Location> best;
  std::size_t bestDepth = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    auto r = drives.root(letter);
    if (!r || !isDirectory(*r)) continue;
    const fs::path root = canonicalOr(*r);
    if (!within(target, root)) continue;
    // Depth counts path elements. With C: on /home/u (3) and D: on /home/u/games (4), the folder
    // /home/u/games/x is D:\X. On equal depth the earlier letter stays.
    std::size_t depth = static_cast<std::size_t>(std::distance(root.begin(), root.end()));
    if (best && depth <= bestDepth) continue;
    Location loc{letter, {}};
    // For the root itself the relative path is ".", which is skipped so that dirs stays empty.
    for (const auto& part : target.lexically_relative(root))
      if (!part.empty() && part != ".") loc.dirs.push_back(part.string());
    best = std::move(loc);
    bestDepth = depth;
  }
  return best;
}

std::optional<fs::path> hostFolder(const DriveMap& drives, const Location& loc) {
  auto r = drives.root(loc.drive);
  if (!r) return std::nullopt;
  fs::path p = *r;
  for (const auto& d : loc.dirs) p /= d;
  return p;
}

// Only the drive of cwd gets a folder; the other drives start at their roots.
CurrentFolders::CurrentFolders(const Location& cwd) : drive(upper(cwd.drive)) { set(cwd); }

Location CurrentFolders::of(char letter) const {
  int i = slot(letter);
  return Location{upper(letter), i < 0 ? std::vector<std::string>{} : dirs[i]};
}

void CurrentFolders::set(const Location& loc) {
  int i = slot(loc.drive);
  if (i >= 0) dirs[i] = loc.dirs;
}

// ---- resolution -----------------------------------------------------------------------------

std::optional<std::string> findEntry(const fs::path& folder, std::string_view name) {
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  struct stat st {};
  const std::string wanted(name);
  // An exact match wins over names that differ only in case, and spares the folder scan. lstat
  // also finds a link whose target is gone.
  if (::lstat((folder / wanted).c_str(), &st) == 0) return wanted;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return std::nullopt;
  std::optional<std::string> found;
  while (dirent* e = ::readdir(d)) {
    if (std::strlen(e->d_name) == wanted.size() && strcasecmp(e->d_name, wanted.c_str()) == 0) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

Result<Resolved> resolve(const DriveMap& drives, const Location& cwd, std::string_view dosPath) {
  return resolve(drives, CurrentFolders(cwd), dosPath);
}

Result<Resolved> resolve(const DriveMap& drives, const CurrentFolders& cwd, std::string_view path) {
  if (std::any_of(path.begin(), path.end(), badNameByte)) return Error{std::string(kBadName)};
  char drive = cwd.drive;
  if (path.size() >= 2 && path[1] == ':') {
    if (!isLetter(path[0])) return Error{"Invalid drive specification"};
    drive = upper(path[0]);
    path.remove_prefix(2);
  }
  // Past this check the drive has a mapped root, so the optionals from root and hostFolder can be
  // dereferenced.
  if (!drives.exists(drive)) return Error{"Invalid drive specification"};
  const fs::path root = *drives.root(drive);

  Location folder{drive, {}};
  if (path.empty() || !isSeparator(path[0])) {
    folder = cwd.of(drive);
    if (!folder.dirs.empty() && !isDirectory(*hostFolder(drives, folder))) folder.dirs.clear();
  }
  fs::path host = *hostFolder(drives, folder);

  // Components between separators; the last one names the target ("" for the folder itself).
  std::vector<std::string_view> comps;
  std::size_t start = 0;
  // Runs one step past the end so that the final component is stored too. Empty pieces are
  // dropped, so A\\B reads as A\B.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !isSeparator(path[i])) continue;
    if (i > start) comps.push_back(path.substr(start, i - start));
    start = i + 1;
  }
  const bool endsInSeparator = !path.empty() && isSeparator(path.back());
  std::string_view last;
  if (!comps.empty() && !endsInSeparator) {
    last = comps.back();
    comps.pop_back();
  }

  // Steps into one component, moving folder and host together; on failure both stay as they were.
  auto enter = [&](std::string_view comp) -> bool {
    if (comp == ".") return true;
    if (comp == "..") {
      // At the drive's root ".." does nothing, which keeps host from climbing above it.
      if (!folder.dirs.empty()) {
        folder.dirs.pop_back();
        host = host.parent_path();
      }
      return true;
    }
    auto entry = findEntry(host, fold83(comp));
    if (!entry) return false;
    fs::path next = host / *entry;
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) return false;
    // Going down one entry can leave the drive only through a link, so just links pay for this
    // check.
    if (S_ISLNK(st.st_mode) && !staysInDrive(drives, drive, next)) return false;
    if (!isDirectory(next)) return false;
    folder.dirs.push_back(*entry);
    host = std::move(next);
    return true;
  };

  for (auto comp : comps)
    if (!enter(comp)) return Error{"Path not found"};

  Resolved r;
  r.drive = drive;
  // These move to a folder instead of naming an entry, so SUB\.. yields the folder that holds SUB.
  // enter cannot fail for either.
  if (last == "." || last == "..") {
    enter(last);
    last = {};
  }
  if (last.empty()) {
    r.folder = folder;
    r.host = host;
    r.exists = r.isFolder = true;
    return r;
  }
  r.folder = folder;
  std::string name = fold83(last);
  // Tested before the disk lookup, so a host file called nul is not picked up; exists stays false.
  if (isNulName(name)) {
    r.name = name;
    r.host = host / name;
    r.isNulDevice = true;
    return r;
  }
  // A pattern is handed back in name with exists false, for the caller to match.
  if (!hasWildcards(name)) {
    if (auto entry = findEntry(host, name)) {
      name = *entry;
      struct stat st {};
      // lstat counts a dangling link as existing, while isDirectory follows links, so a link to a
      // folder is a folder.
      r.exists = ::lstat((host / name).c_str(), &st) == 0;
      r.isFolder = isDirectory(host / name);
    }
  }
  r.name = name;
  r.host = host / name;
  return r;
}

bool staysInDrive(const DriveMap& drives, char drive, const fs::path& host) {
  auto r = drives.root(drive);
  if (!r) return false;
  std::error_code ec;
  struct stat st {};
  fs::path target;
  // A link must resolve completely. Any other path may not exist yet and is judged by where its
  // existing parents lead.
  if (::lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    target = fs::canonical(host, ec);  // a dangling link leads nowhere we may write
    if (ec) return false;
  } else {
    target = canonicalOr(host);
  }
  return within(target, canonicalOr(*r));
}

bool isDriveRoot(const DriveMap& drives, const fs::path& host) {
  // Both sides are canonical, so a root reached through a link is recognised too.
  const fs::path target = canonicalOr(host);
  for (char letter = 'A'; letter <= 'Z'; ++letter)
    if (auto r = drives.root(letter); r && canonicalOr(*r) == target) return true;
  return false;
}

// ---- names ----------------------------------------------------------------------------------

bool isValid83(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  // The split is at the first dot, so a second dot lands in ext, where validChar refuses it.
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string_view::npos && ext.empty()) return false;
  auto validChar = [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) return true;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    // strchr also matches the terminating zero of its string, hence the extra test for c.
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
  };
  for (char c : base)
    if (!validChar(c)) return false;
  for (char c : ext)
    if (!validChar(c)) return false;
  return true;
}

// Names that fold83 leaves alone, such as A.B.C, are only upper-cased.
std::string newDosName(std::string_view name) { return upperCase(fold83(name)); }

std::string upperCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upper(c);
  return out;
}

}  // namespace fenru::dos
