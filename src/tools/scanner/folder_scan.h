#pragma once

#include <regex.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/scanner/scan_pool.h"
#include "tools/scanner/scan_output.h"
#include "tools/scanner/scan_settings.h"

namespace fenru::scanner {

// A DOS path with one more component: C:\ + A gives C:\A, C:\X + A gives C:\X\A; a host
// path (one with no drive letter) gets a '/'.
std::string joinDosPath(const std::string& base, const std::string& name);

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  auto operator<=>(const FileId&) const = default;
};

// What was looked at but not scanned, by why: each is also a line of its own in the report.
struct NotScanned {
  std::uint64_t special = 0;     // devices, FIFOs, sockets: never opened
  std::uint64_t unreadable = 0;  // files and folders that could not be opened or read
  std::uint64_t vanished = 0;    // gone between listing and opening
  std::uint64_t links = 0;       // symbolic links the settings do not follow
  std::uint64_t brokenLinks = 0;   // dangling or looping symbolic links
  std::uint64_t reachedAgain = 0;  // a folder scanned under another name, or to be
  std::uint64_t virtualFs = 0;   // /proc-like file systems, not entered
  std::uint64_t own = 0;         // the scanner's own caches, record and quarantined copies
  std::uint64_t excluded = 0;    // --exclude, --exclude-dir
  std::uint64_t tooLarge = 0;    // larger than --max-filesize
  std::uint64_t total() const {
    return special + unreadable + vanished + links + brokenLinks + reachedAgain + virtualFs + own + excluded +
           tooLarge;
  }
};

struct ScanTotals {
  std::uint64_t files = 0;     // read in this run
  std::uint64_t bytes = 0;     // read of them
  std::uint64_t members = 0;   // inside archives and mail files read in this run
  std::uint64_t infected = 0;  // files and members with a finding
  std::uint64_t errors = 0;
  std::uint64_t unopened = 0;  // containers recognised but not looked into
  std::uint64_t limits = 0;    // limits reached inside files (errors only with --alert-exceeds-max)
  NotScanned notScanned;
  bool stopped = false;
};

// Where the scan may act and what it must leave alone.
struct ScanPlaces {
  std::vector<std::filesystem::path> roots;  // the scanned paths, every link followed
  std::vector<FileId> reports;          // the report being written and the one it replaces:
                                        // never scanned
  std::vector<FileId> caches;           // the scanner's own caches: skipped, and said
  std::vector<std::filesystem::path> cachePaths;  // the same by place: one may be made mid-scan
  std::filesystem::path quarantine;     // where /- and --move put files (may not exist yet)
  std::string quarantineDisplay;        // as shown
  // How a folder a link led to is shown under its real path.
  std::function<std::string(const std::filesystem::path&)> displayOf;
};

inline constexpr char kQuarantineFolder[] = "QUARANT";

// Walks the scanned paths as a 32-bit DOS-box scanner sees them: every entry under its long
// name (names that differ only in case are different files), subfolders unless /R, symbolic
// links as the settings say. A folder a link leads to is scanned once, under its real path:
// where it lies inside a scanned path, there. Only regular files are opened; everything else it
// meets is counted and reported with the reason. Then the action on each infected file. Nothing
// outside the scanned paths and nothing inside an archive or mail file is ever moved or deleted.
class FolderScan {
 public:
  // Files are looked up and scanned by the pool; every report line, count and action is made
  // in walk order.
  FolderScan(ScanPool& scans, ScanOutput& out, const ScanSettings& settings, ScanPlaces places,
             std::function<bool()> stopRequested);
  ~FolderScan();
  // host: a file or a folder named on the command line; display: how it is shown. The
  // settings' link rules must be set (not left to the paths' kind).
  void scan(const std::filesystem::path& host, const std::string& display);
  // What standard input holds, read to its end first.
  void scanInput(const std::string& display);
  const ScanTotals& totals() const { return totals_; }

 private:
  void folder(const std::filesystem::path& host, const std::string& display, FileId id,
              bool viaLink);
  // listed: what the folder listing found there, when it was looked at already. named: given
  // on the command line.
  void entry(const std::filesystem::path& host, const std::string& display,
             const struct stat* listed = nullptr, bool named = false);
  // looked: what a look-up of the name just found, for a file the clean record may know.
  void file(const std::filesystem::path& host, const std::string& display, bool viaLink,
            const struct stat* looked = nullptr);
  void scanned(const std::filesystem::path& host, const std::string& display, FileId id,
               bool viaLink, const ItemResult* r, const ScanPool::FileRead& read);
  void notScanned(std::uint64_t& counter, const std::string& display, const std::string& why,
                  bool error);
  // True when the settings leave the path out: excluded() says so too.
  bool leftOut(const std::string& display, bool folder) const;
  bool excluded(const std::string& display, bool folder);
  // True (and said) when the file is over --max-filesize.
  bool overSizeLimit(const std::string& display, std::uint64_t size);
  bool following(bool folder) const;
  bool inRoots(const std::filesystem::path& real) const;
  bool stopping();
  static constexpr std::size_t kLikelyBatch = 256;
  static constexpr std::size_t kSizedFolder = 256;  // at most this many entries: sizes looked up
  static constexpr std::uint64_t kLikelyBatchBytes = 1 << 20;
  // A folder's entries, sorted as the walk shows them.
  struct Name {
    std::string name;
    unsigned char type;
    ino_t ino;
  };
  struct Listing {
    bool listed = false;
    int openError = 0, readError = 0;
    std::vector<Name> names;
  };
  static Listing list(const std::filesystem::path& host);
  class Lister;
  static constexpr std::size_t kListAhead = 32;  // subfolders of one folder listed ahead
  static constexpr unsigned kListers = 8;
  static constexpr std::size_t kListAheadFrom = 8;  // fewer subfolders are listed in turn
  // A folder as the scanning threads take its files.
  struct Here {
    std::filesystem::path host;
    std::string display;
    FileId id;
    std::vector<std::string> own;  // names of the scanner's own caches that lie here
  };
  // Files known clean as they are now, ending together in one turn of the walk's thread.
  struct Run {
    std::vector<FileStamp> stamps;
    std::vector<std::string> names;  // for their lines, when clean files get one
  };
  int openHere(const Here& here);
  // True when the record knows the file clean as it is now (it joins the run); else looked
  // says whether st holds what the look-up found.
  bool takeKnown(int dir, const Here& here, const std::string& name, Run& run, struct stat& st,
                 bool& looked);
  void endRun(const std::shared_ptr<const Here>& here, Run& run);
  // A batch of plain files the record likely knows, on a scanning thread.
  void likely(const std::shared_ptr<const Here>& here, const std::vector<std::string>& names);
  void act(const std::filesystem::path& host, const std::string& display, FileId scanned,
           bool viaLink, bool container, const std::string& signature);

  ScanPool& scans_;
  ScanOutput& out_;
  const ScanSettings& settings_;
  ScanPlaces places_;
  std::function<bool()> stopRequested_;
  ScanTotals totals_;
  std::vector<std::shared_ptr<regex_t>> exclude_, excludeDirs_;
  std::set<FileId> visited_;
  std::vector<FileId> ancestors_;
  std::optional<FileId> quarantineId_;
  std::optional<FileId> quarantineParent_;
  bool cut_ = false;  // the stop came: nothing after the entry it stopped is reported
  std::unique_ptr<Lister> lister_;  // made when a folder has subfolders to list ahead
};

}  // namespace fenru::scanner
