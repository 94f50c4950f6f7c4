#pragma once

#include <cstdint>
#include <span>

#include "tools/scanner/formats/part_sink.h"

namespace fenru::scanner {

// A TNEF stream (an Outlook attachment, winmail.dat) through libytnef: each file attached to
// it, by its long file name.
void readTnef(std::span<const std::uint8_t> file, PartSink& sink);

}  // namespace fenru::scanner
