#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "dos/result.h"

namespace fenru::scanner {

// One quarantined file, as its line in the index says.
struct QuarantineEntry {
  std::string name;      // in the quarantine folder
  std::string dosPath;   // where it was, as the report named it
  std::string hostPath;  // where it was on the host
  std::uint64_t size = 0;
  std::string sha256;    // hex, of the file's bytes
  std::string signature;
  std::string date;      // when it was moved: YYYY-MM-DD HH:MM:SS
  unsigned mode = 0600;  // permission bits it had
  std::int64_t mtime = 0;
};

// The index: one line per file, fields joined by tabs (tab, CR, LF and '%' written as %09 %0D
// %0A %25), CR LF at the end of each line.
std::string indexLine(const QuarantineEntry& e);
Result<QuarantineEntry> parseIndexLine(std::string_view line);

// Whether the open file, whose first bytes are head, is a quarantined copy as put() writes it:
// its header, its length and its SHA-256 hold.
bool isQuarantinedCopy(std::span<const std::uint8_t> head, int fd);

// The quarantine folder and its index. Moving never loses a file: the copy is made under a
// temporary name, read back and compared, renamed to a name that nothing else holds, recorded,
// and only then is the original removed; restoring does the same the other way and never
// replaces a file in the way. The copy holds a header before the file's bytes. One run at a
// time works on a folder.
class Quarantine {
 public:
  static constexpr char kIndexName[] = "QUARANT.IDX";
  Quarantine(std::filesystem::path folder, std::string display);

  // The file at host (which must still be the one scanned: dev and ino) goes in; returns the
  // name it has in the folder.
  Result<std::string> put(const std::filesystem::path& host, const std::string& dosPath,
                          dev_t dev, ino_t ino, const std::string& signature);
  // Puts the file back where it came from; returns its entry.
  Result<QuarantineEntry> restore(const std::string& name);
  Result<std::vector<QuarantineEntry>> entries() const;
  // The files of the folder its index lists that hold what it says (size and SHA-256) as they
  // lie: copies made before copies had a header.
  std::vector<std::string> listedCopies() const;
  const std::string& display() const { return display_; }
  // A file in the folder, as shown.
  std::string shown(const std::string& name) const;

 private:
  std::filesystem::path index() const { return folder_ / kIndexName; }
  Result<void> writeIndex(const std::vector<QuarantineEntry>& all) const;
  // What a killed run left: copies under way, and whole copies the index does not list.
  void removeStrays(const std::vector<QuarantineEntry>& listed) const;

  std::filesystem::path folder_;
  std::string display_;
};

}  // namespace fenru::scanner
