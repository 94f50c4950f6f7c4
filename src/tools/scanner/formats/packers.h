#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/scanner/exec_layout.h"
#include "tools/scanner/formats/part_sink.h"

namespace fenru::scanner {

// What an executable's headers say it was packed or wrapped with, each a kind of inside a scan
// does not see ("UPX", "ASPack", "AutoIt", ...): from its section names, the code at its entry
// point and what follows its last section. Empty for anything else. `more` reads beyond the
// head where it can.
std::vector<std::string> packersOf(std::span<const std::uint8_t> head, const ReadAt& more);

// Where an installer's files follow an executable's last section as name, path, version and
// size, each ended by a NUL, then the bytes (an InstallShield setup keeps them so).
std::optional<std::uint64_t> installerFilesAt(std::span<const std::uint8_t> head, const ReadAt& more);

// Those files, each a part named by its path; one that is an installer's own cabinet is only
// named.
void readInstallerFiles(std::span<const std::uint8_t> bytes, PartSink& sink);

}  // namespace fenru::scanner
