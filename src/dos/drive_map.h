#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/environment.h"
#include "dos/result.h"

namespace fenru::dos {

namespace fs = std::filesystem;

// DOS drive letters over host folders: FENRU_DRIVE_<LETTER>; C: defaults to HOME.
// Lexical only: a drive "exists" while its folder exists, checked at each use.
class DriveMap {
 public:
  static DriveMap fromEnvironment(const Environment& env);
  void map(char letter, fs::path folder);                 // tests and tools
  std::optional<fs::path> root(char letter) const;        // mapped folder, existing or not
  bool exists(char letter) const;                         // mapped and its folder exists now

 private:
  std::array<std::optional<fs::path>, 26> roots_;
};

// A DOS drive and folder: drive 'C', dirs {"SUB", "DIR"} is C:\SUB\DIR.
// Folder names are the host names as found on disk.
struct Location {
  char drive = 'C';
  std::vector<std::string> dirs;
  std::string text() const;                               // "C:\SUB\DIR", "C:\" for the root
  bool operator==(const Location&) const = default;
};

// The DOS location of a host folder: the mapped root that holds it (deepest wins).
std::optional<Location> locate(const DriveMap& drives, const fs::path& hostFolder);
// The host folder of a DOS location (no disk access).
std::optional<fs::path> hostFolder(const DriveMap& drives, const Location& loc);

inline constexpr std::string_view kBadName = "Invalid filename or file not found";

// A resolved DOS path.
struct Resolved {
  char drive = 'C';
  Location folder;          // the folder that holds the last component
  std::string name;         // last component: the host's real name when an entry matched
                            // case-insensitively, else as written (upper-cased 8.3 form is
                            // for the caller to choose when creating)
  fs::path host;            // full host path
  bool exists = false;      // the last component exists (file or folder)
  bool isFolder = false;
  bool isNulDevice = false; // NUL, NUL.EXT, dir\NUL
};

// The current drive and the current folder of every drive (DOS keeps one per drive).
struct CurrentFolders {
  char drive = 'C';
  std::array<std::vector<std::string>, 26> dirs;  // host names, root when empty
  CurrentFolders() = default;
  explicit CurrentFolders(const Location& cwd);
  Location current() const { return of(drive); }
  Location of(char letter) const;
  void set(const Location& loc);                  // that drive's folder; the drive stays
};

// Resolves a DOS path (drive letter, \ and /, . and .., relative to cwd) through the drive map,
// matching every component case-insensitively against the host entries. Never climbs above a
// drive's root. Errors: "Invalid drive specification", "Path not found", and kBadName for a
// path holding a byte no DOS name can (a control character such as NUL, or " < > |).
// A component longer than 8.3 is cut to 8.3 first, as DOS does (LONGNAMEX.TXT is LONGNAME.TXT).
// A drive's current folder that has gone (a floppy swapped) counts as its root.
Result<Resolved> resolve(const DriveMap& drives, const Location& cwd, std::string_view dosPath);
// The same with a current folder per drive: "A:X" is relative to A:'s own current folder.
Result<Resolved> resolve(const DriveMap& drives, const CurrentFolders& cwd, std::string_view dosPath);

// True when host, with every link followed, lies inside the drive's folder: writes through a
// link that leads out of the drive (or nowhere) are refused.
bool staysInDrive(const DriveMap& drives, char drive, const fs::path& host);
// True when host is the folder of some mapped drive (never removed, only emptied).
bool isDriveRoot(const DriveMap& drives, const fs::path& host);

// Case-insensitive lookup of one name in a host folder; the real host name when found.
std::optional<std::string> findEntry(const fs::path& folder, std::string_view name);

// True when the name is a valid DOS 8.3 name (the host names DOS programs can see).
bool isValid83(std::string_view name);
// The name DOS stores for a new file: cut to 8.3 and upper-cased ("readme.text" -> "README.TEX").
std::string newDosName(std::string_view name);
// Upper-cases ASCII letters (DOS shows every name in upper case).
std::string upperCase(std::string_view s);

}  // namespace fenru::dos
