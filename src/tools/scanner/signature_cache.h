#pragma once

#include <array>
#include <cstdint>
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
  std::array<std::uint8_t, 32> digest{};  // of everything the databases were built from
  std::string cacheNote;  // why the cache could not be written, "" when all went well
};

// Loads every *.AVC file of the folder (extension in any case). The cache is used only when
// its key matches the names, sizes, times and contents of those files and the engine's build
// and platform, and its checksum holds; otherwise the files are compiled and the cache
// rewritten. Fails only when there is no *.AVC file or one cannot be read.
Result<LoadedDatabases> loadDatabases(const std::filesystem::path& folder);

}  // namespace fenru::scanner
