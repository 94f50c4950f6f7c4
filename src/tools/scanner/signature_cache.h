#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "dos/environment.h"
#include "dos/result.h"
#include "tools/scanner/compiled_database.h"

namespace fenru::scanner {

// The compiled databases are kept beside the *.AVC files under a name that is not a valid 8.3
// name, so DOS programs never see it and the emergency disk set never packs it.
inline constexpr char kCacheFileName[] = ".fenru-sigcache";

struct LoadedDatabases {
  CompiledDatabase db;
  bool fromCache = false;
  std::string cacheNote;  // why the cache could not be written, "" when all went well
  // 64 hex digits naming the loaded databases: path, size, modification and change time and
  // identity (device, inode) of every file, and the engine build. Equal digests mean the same signatures; anything that depends on the
  // signatures (a cache of clean results) keys on it.
  std::string digest;
  std::vector<std::string> problems;  // further folders that could not be read
};

// What a run shows at start about its databases; kept in the cache's header, so that a run whose
// files are all known clean shows it without loading the databases.
struct DatabaseSummary {
  std::uint64_t signatureCount = 0;
  int databaseFiles = 0;
  std::vector<Diagnostic> diagnostics;
  std::vector<Unsupported> unsupported;
  bool operator==(const DatabaseSummary&) const = default;
};
DatabaseSummary summaryOf(const CompiledDatabase& db);

// A place databases are looked for. Never the current folder: what lies where the user happens to
// stand decides nothing.
struct DatabasePlace {
  enum class Kind {
    Own,      // the scanner's own folder: *.AVC and the other format
    Setting,  // a folder of FENRU_SCAN_DATABASES: the other format
    Named,    // named with -d: a folder (both formats) or one database file
  };
  std::filesystem::path path;
  Kind kind = Kind::Own;
};

// The databases found and their digest, before anything is read; loadDatabases in two steps.
struct DatabasePlan;
struct PlannedDatabases {
  std::shared_ptr<const DatabasePlan> plan;
  std::string digest;                 // as LoadedDatabases::digest
  std::vector<std::string> problems;  // as LoadedDatabases::problems
  // Entries named like databases that are no files (a FIFO, a folder, a broken link): skipped.
  std::vector<std::string> notes;
  // Where the compiled cache is or may be written: the scan leaves these files alone, since the
  // patterns in them would be found as if the cache were infected.
  std::vector<std::filesystem::path> cacheFiles;
  // The record of clean files that goes with these databases.
  std::filesystem::path recordFile;
};
// The caches lie beside the first database found, where the user may write that folder, else
// in userCache (when given). pua: the databases of possibly unwanted applications are loaded
// too (with a cache of their own); without it their signatures are only counted.
Result<PlannedDatabases> planDatabases(const std::vector<DatabasePlace>& places,
                                       const std::filesystem::path& userCache = {}, bool pua = false);
// The scanner's own folder and further folders of the other format.
Result<PlannedDatabases> planDatabases(const std::filesystem::path& folder,
                                       const std::vector<std::filesystem::path>& more = {},
                                       const std::filesystem::path& userCache = {}, bool pua = false);
// The summary of a cache made from exactly these databases, read from its header alone (its own
// checksum holds); nothing when there is none.
std::optional<DatabaseSummary> cachedSummary(const PlannedDatabases& planned);
Result<LoadedDatabases> loadPlanned(const PlannedDatabases& planned);

// The digest of what was loaded, as above.
const std::string& databasesDigest(const LoadedDatabases& loaded);

// Loads every *.AVC file of the folder (extension in any case) and every database of the other
// format (clam_format.h) in it and in the further folders. The cache is used only when its key
// matches the paths, sizes, times and identities of those files and the engine's build and
// platform, and its checksum holds; otherwise the files are compiled and the cache rewritten:
// beside the databases, or, where that folder cannot be written, in userCache (when given).
// Fails only when there is no database at all or one cannot be read; a further folder that
// cannot be listed is named in `problems`.
Result<LoadedDatabases> loadDatabases(const std::filesystem::path& folder,
                                      const std::vector<std::filesystem::path>& more = {},
                                      const std::filesystem::path& userCache = {});

// Whether the open file, whose first bytes are head, is a compiled cache as this scanner writes
// it: its header and both checksums hold.
bool isCompiledCache(std::span<const std::uint8_t> head, int fd);

// The folders of a FENRU_SCAN_DATABASES value: separated by ':'.
std::vector<std::filesystem::path> databaseFolders(std::string_view list);
// The per-user cache folder: $XDG_CACHE_HOME/fenru, else $HOME/.cache/fenru; empty when
// neither is set.
std::filesystem::path userCacheFolder(const Environment& env);

}  // namespace fenru::scanner
