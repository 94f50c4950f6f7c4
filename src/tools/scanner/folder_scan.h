#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/scanner/scan_pool.h"
#include "tools/scanner/scan_output.h"
#include "tools/scanner/scan_settings.h"

namespace fenru::scanner {

// A DOS path with one more component: C:\ + A gives C:\A, C:\X + A gives C:\X\A.
std::string joinDosPath(const std::string& base, const std::string& name);

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  auto operator<=>(const FileId&) const = default;
};

struct ScanTotals {
  std::uint64_t files = 0;
  std::uint64_t members = 0;   // inside archives and mail files
  std::uint64_t infected = 0;  // files and members with a finding
  std::uint64_t errors = 0;
  bool stopped = false;
};

// Where the scan may act and what it must leave alone.
struct ScanPlaces {
  std::filesystem::path root;           // the scanned path, every link followed
  std::optional<FileId> report;         // the report being written: never scanned
  std::filesystem::path quarantine;     // QUARANT beside the scanner (may not exist yet)
  std::string quarantineDisplay;        // its DOS path
};

inline constexpr char kQuarantineFolder[] = "QUARANT";

// Walks the scanned path: only names DOS can see (valid 8.3 names), subfolders unless /R,
// symbolic links followed once (a loop is reported and skipped), then the action on each
// infected file. Nothing outside the scanned path and nothing inside an archive or mail file
// is ever moved or deleted.
class FolderScan {
 public:
  // Files are scanned by the pool; every report line and count is made in walk order.
  FolderScan(ScanPool& scans, ScanOutput& out, const ScanSettings& settings, ScanPlaces places,
             std::function<bool()> stopRequested);
  // host: a file or a folder; display: its DOS path.
  void scan(const std::filesystem::path& host, const std::string& display);
  const ScanTotals& totals() const { return totals_; }

 private:
  void folder(const std::filesystem::path& host, const std::string& display, FileId id);
  void entry(const std::filesystem::path& host, const std::string& display);
  void file(const std::filesystem::path& host, const std::string& display, bool viaLink);
  void scanned(const std::filesystem::path& host, const std::string& display, FileId id,
               bool viaLink, const ItemResult* r);
  // A line of the walk's own, written after the lines of every file before it.
  void note(std::string line, bool error);
  void act(const std::filesystem::path& host, const std::string& display, FileId scanned,
           bool viaLink, bool container);
  std::string quarantineName(const std::string& name) const;

  ScanPool& scans_;
  ScanOutput& out_;
  const ScanSettings& settings_;
  ScanPlaces places_;
  std::function<bool()> stopRequested_;
  ScanTotals totals_;
  std::set<FileId> visited_;
  std::vector<FileId> ancestors_;
  std::optional<FileId> quarantineId_;
  bool cut_ = false;  // the stop came: nothing after the file it stopped is reported
};

}  // namespace fenru::scanner
