#pragma once

#include <filesystem>
#include <string>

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
  // 64 hex digits naming the loaded databases: names, sizes, times and contents of every file
  // and the engine build. Equal digests mean the same signatures; anything that depends on the
  // signatures (a cache of clean results) keys on it.
  std::string digest;
};

// The digest of what was loaded, as above.
const std::string& databasesDigest(const LoadedDatabases& loaded);

// Loads every *.AVC file of the folder (extension in any case). The cache is used only when
// its key matches the names, sizes, times and contents of those files and the engine's build
// and platform, and its checksum holds; otherwise the files are compiled and the cache
// rewritten. Fails only when there is no *.AVC file or one cannot be read.
Result<LoadedDatabases> loadDatabases(const std::filesystem::path& folder);

}  // namespace fenru::scanner
