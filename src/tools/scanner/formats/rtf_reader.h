#pragma once

#include <cstdint>
#include <span>

#include "tools/scanner/formats/part_sink.h"

namespace fenru::scanner {

// The objects an RTF document embeds (\objdata, in hex): each object's data, and for a
// packaged file the file itself.
void readRtf(std::span<const std::uint8_t> file, PartSink& sink);

}  // namespace fenru::scanner
