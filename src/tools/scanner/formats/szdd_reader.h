#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "tools/scanner/formats/part_sink.h"

namespace fenru::scanner {

// A file packed by the old compress tools (SZDD, KWAJ) through libmspack: the one file it holds,
// named as the packed file's name says it was ("SETUP.EX_" gives "SETUP.EX?" and the
// character the header keeps).
void readSzdd(std::span<const std::uint8_t> file, bool kwaj, const std::string& name, PartSink& sink);

}  // namespace fenru::scanner
