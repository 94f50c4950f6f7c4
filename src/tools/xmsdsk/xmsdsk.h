#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dos/result.h"

namespace fenru::xmsdsk {

inline constexpr char kRamDriveLetter = 'Z';
inline constexpr std::uint64_t kMaxSizeKb = 4194304;  // all that extended memory can address

struct Request {
  std::uint64_t sizeKb = 0;
  char drive = 0;
};

// "10240 Z: /Y"; /Y (answer yes) may stand anywhere and is implied: we never ask.
Result<Request> parseArgs(const std::vector<std::string>& args);

// Creates the RAM drive: the folder that the drive letter is mapped to (FENRU_DRIVE_Z, passed
// in as driveFolder). Returns the banner line.
Result<std::string> install(const Request& request, const std::optional<std::string>& driveFolder);

}  // namespace fenru::xmsdsk
