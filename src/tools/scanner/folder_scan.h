#pragma once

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
// path (outside every drive) gets a '/'.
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
  std::uint64_t links = 0;       // dangling, looping, or leading to a folder already scanned
  std::uint64_t virtualFs = 0;   // /proc-like file systems, not entered
  std::uint64_t total() const { return special + unreadable + vanished + links + virtualFs; }
};

struct ScanTotals {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;     // of the files scanned
  std::uint64_t members = 0;   // inside archives and mail files
  std::uint64_t infected = 0;  // files and members with a finding
  std::uint64_t errors = 0;
  std::uint64_t unopened = 0;  // containers recognised but not looked into
  NotScanned notScanned;
  bool stopped = false;
};

// Where the scan may act and what it must leave alone.
struct ScanPlaces {
  std::filesystem::path root;           // the scanned path, every link followed
  std::vector<FileId> reports;          // the report being written and the one it replaces:
                                        // never scanned
  std::vector<FileId> caches;           // the scanner's own caches: skipped, and said
  std::vector<std::filesystem::path> cachePaths;  // the same by place: one may be made mid-scan
  std::filesystem::path quarantine;     // QUARANT beside the scanner (may not exist yet)
  std::string quarantineDisplay;        // its DOS path
};

inline constexpr char kQuarantineFolder[] = "QUARANT";

// Walks the scanned path as a 32-bit DOS-box scanner sees it: every entry under its long name
// (names that differ only in case are different files), subfolders unless /R, symbolic links
// followed once. Only regular files are opened; everything else it meets is counted and
// reported with the reason. Then the action on each infected file. Nothing outside the scanned
// path and nothing inside an archive or mail file is ever moved or deleted.
class FolderScan {
 public:
  // Files are looked up and scanned by the pool; every report line, count and action is made
  // in walk order.
  FolderScan(ScanPool& scans, ScanOutput& out, const ScanSettings& settings, ScanPlaces places,
             std::function<bool()> stopRequested);
  ~FolderScan();
  // host: a file or a folder; display: its DOS path.
  void scan(const std::filesystem::path& host, const std::string& display);
  const ScanTotals& totals() const { return totals_; }

 private:
  void folder(const std::filesystem::path& host, const std::string& display, FileId id,
              bool viaLink);
  // listed: what the folder listing found there, when it was looked at already.
  void entry(const std::filesystem::path& host, const std::string& display,
             const struct stat* listed = nullptr);
  // looked: what a look-up of the name just found, for a file the clean record may know.
  void file(const std::filesystem::path& host, const std::string& display, bool viaLink,
            const struct stat* looked = nullptr);
  void scanned(const std::filesystem::path& host, const std::string& display, FileId id,
               std::uint64_t size, bool viaLink, const ItemResult* r);
  // A line of the walk's own, written after the lines of every entry before it.
  void note(std::string line);
  void notScanned(std::uint64_t& counter, const std::string& display, const std::string& why,
                  bool error);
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
    std::uint64_t bytes = 0, members = 0;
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
  std::set<FileId> visited_;
  std::vector<FileId> ancestors_;
  std::optional<FileId> quarantineId_;
  std::optional<FileId> quarantineParent_;
  bool cut_ = false;  // the stop came: nothing after the entry it stopped is reported
  std::unique_ptr<Lister> lister_;  // made when a folder has subfolders to list ahead
};

}  // namespace fenru::scanner
