#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/scanner/exec_layout.h"

namespace fenru::scanner {

// What an executable's headers say it was packed or wrapped with, each a kind of inside a scan
// does not see ("UPX", "ASPack", "AutoIt", ...): from its section names, the code at its entry
// point and what follows its last section. Empty for anything else. `more` reads beyond the
// head where it can.
std::vector<std::string> packersOf(std::span<const std::uint8_t> head, const ReadAt& more);

}  // namespace fenru::scanner
