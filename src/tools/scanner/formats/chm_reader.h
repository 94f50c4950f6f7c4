#pragma once

#include <cstdint>
#include <span>

#include "tools/scanner/formats/part_sink.h"

namespace fenru::scanner {

// A compiled HTML help file (CHM) through libmspack: each file it holds, by its path.
void readChm(std::span<const std::uint8_t> file, PartSink& sink);

}  // namespace fenru::scanner
