#pragma once

#include <cstdint>
#include <span>

#include "tools/scanner/formats/part_sink.h"

namespace fenru::scanner {

// An ARJ archive: each member, stored or packed by any of the format's four methods. No
// library reads the format, so this one does, under the limits like every other.
void readArj(std::span<const std::uint8_t> file, PartSink& sink);

// Whether the bytes begin with an ARJ archive's header, its checksum right.
bool arjStarts(std::span<const std::uint8_t> bytes);

}  // namespace fenru::scanner
