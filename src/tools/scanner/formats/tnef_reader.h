#pragma once

#include <cstdint>
#include <span>

#include "tools/scanner/formats/part_sink.h"

namespace fenru::scanner {

// A TNEF stream (an Outlook attachment, winmail.dat): each file attached to it, by its long
// file name, and each embedded message or object. Read here: the library there is for it
// prints to the terminal what it thinks of a damaged stream, and gives up on a checksum.
void readTnef(std::span<const std::uint8_t> file, PartSink& sink);

}  // namespace fenru::scanner
