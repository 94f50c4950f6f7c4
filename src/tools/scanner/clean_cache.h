#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>


namespace fenru::scanner {

using DatabaseDigest = std::array<std::uint8_t, 32>;

// What identifies one version of a file: any write, truncation, rename, link count or
// attribute change moves its change time, which no program can set back.
struct FileStamp {
  std::uint64_t dev = 0, ino = 0, size = 0;
  std::int64_t mtimeNs = 0, ctimeNs = 0;
  static FileStamp of(const struct stat& st);
  bool operator==(const FileStamp&) const = default;
};

// What an earlier scan found in a file that it read to the end with no error: nothing, or the
// signatures it names.
struct KnownResult {
  struct Finding {
    std::vector<std::string> members;  // empty: the file itself
    std::string signature;
    bool operator==(const Finding&) const = default;
  };
  std::uint64_t members = 0;  // members and mail parts scanned
  bool container = false;
  std::vector<Finding> findings;
  bool operator==(const KnownResult&) const = default;
};

// The files already scanned with the same databases and the same unpacking settings, found
// clean or found infected by the signatures noted, kept from run to run so that they are not
// read again. What a run learns is kept aside and only
// written by save(): known() sees the record as it was read, and may be asked from any number
// of threads at once while one thread (the walk's) notes what was learnt.
class CleanCache {
 public:
  // A file changed this close to the start of the run may change again within the same tick of
  // the file system's clock, leaving its stamp as it was: it is not remembered.
  static constexpr std::int64_t kSettleNs = 2'000'000'000;
  static constexpr std::size_t kMaxEntries = 2'000'000;

  // Reads the cache file. One written for other databases counts as empty; a damaged one too,
  // and damaged() says so. databases: the loaded databases' digest. profile: the settings that
  // decide what is looked into. runStartNs: the wall clock (CLOCK_REALTIME) when the run began.
  // allMatches: whether the run looks for every signature or stops at the first, which matters
  // to what an infected file is known for.
  static CleanCache open(std::filesystem::path file, std::string_view databases,
                         std::uint64_t profile, std::int64_t runStartNs, bool allMatches = false);

  // The members scanned inside it when the file is known clean.
  std::optional<std::uint64_t> clean(const FileStamp& f) const;
  // The size the record has for this file in whatever version it knew; nullopt: none.
  std::optional<std::uint64_t> recordedSize(std::uint64_t dev, std::uint64_t ino) const {
    auto e = find({dev, ino});
    return e ? std::optional<std::uint64_t>(e->size) : std::nullopt;
  }
  // What an earlier scan found, clean or not, when the file is known as it is now.
  std::optional<KnownResult> known(const FileStamp& f) const;
  // What this run learnt, for the next one.
  void remember(const FileStamp& f, std::uint64_t members);  // scanned and found clean
  void remember(const FileStamp& f, KnownResult found);      // scanned to the end, either way
  void forget(const FileStamp& f);                            // scanned, with no verdict to keep
  void stillClean(const FileStamp& f);                        // known and used again
  bool damaged() const { return damaged_; }
  // Knows no file at all (none yet, or of no use).
  bool empty() const { return mappedCount_ == 0 && entries_.empty(); }
  // Written under a temporary name and renamed over the old one; "" or why it was not written.
  std::string save();

 private:
  struct Entry {
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0, ctimeNs = 0;
    std::uint64_t profile = 0, members = 0;
    bool seen = false;  // met in this run: kept first when the record is full
    std::shared_ptr<const KnownResult> found;  // none: clean
  };
  struct Id {
    std::uint64_t dev, ino;
    auto operator<=>(const Id&) const = default;
  };
  struct Change {
    Id id;
    std::optional<Entry> entry;  // none: forgotten
  };

  std::filesystem::path file_;
  DatabaseDigest databases_{};
  std::uint64_t profile_ = 0;
  std::uint64_t foundProfile_ = 0;  // the profile an infected file's verdict is kept under
  std::int64_t runStartNs_ = 0;
  // The record as read stays where it was mapped, sorted by identity as written: opening it
  // copies nothing per file. entries_ takes over once a save merges what the run learnt.
  std::shared_ptr<const void> map_;
  const std::uint8_t* mapped_ = nullptr;
  std::size_t mappedCount_ = 0;
  std::vector<std::shared_ptr<const KnownResult>> found_;  // the mapped entries' findings
  std::vector<std::pair<Id, Entry>> entries_;
  std::optional<Entry> find(const Id& id) const;
  std::optional<Entry> current(const FileStamp& f) const;
  // One entry of the record as written: its identity, and the rest with its findings.
  static Id mappedId(const std::uint8_t* e);
  Entry mappedEntry(const std::uint8_t* e) const;
  void takeOverMapped();
  std::vector<Change> changes_;
  std::vector<Id> stillClean_;
  bool dirty_ = false;
  bool damaged_ = false;
};

// Whether the scanner's caches may lie in the folder: the user owns it, may write it, and no
// one else may, so that no one can put a cache of their own in place of one of ours (a record
// that calls a file clean, a compiled database with signatures left out).
bool cachesMayLieIn(const std::filesystem::path& folder);

// Where the cache of a database folder lies: beside the databases where cachesMayLieIn, else in
// the user's cache folder (userCacheFolder), one file per database folder.
std::filesystem::path cleanCacheFile(const std::filesystem::path& databaseFolder,
                                     const std::filesystem::path& userCache);

inline constexpr char kCleanCacheName[] = ".fenru-cleancache";

// Whether the open file, whose first bytes are head, is a record of clean files as this scanner
// writes it: its header and its checksum hold.
bool isCleanRecord(std::span<const std::uint8_t> head, int fd);

}  // namespace fenru::scanner
