#pragma once

#include <filesystem>

namespace fenru {

// Writes a folder's entries to disk: after a rename or an unlink, so that the new name (or the
// removal) survives a power cut, not only the file's bytes. False when the folder cannot be
// opened or synced.
bool syncFolder(const std::filesystem::path& folder);

}  // namespace fenru
