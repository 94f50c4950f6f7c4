#pragma once

#include <cstdint>
#include <span>

#include "tools/scanner/formats/part_sink.h"

namespace fenru::scanner {

// A PDF through qpdf: the contents of every stream, decoded as far as its filters are ones a
// scan can undo (Flate, LZW, ASCIIHex, ASCII85, RunLength; an image's own coding is left as it
// is), each a part named "object N", or by its name for an embedded file.
void readPdf(std::span<const std::uint8_t> file, PartSink& sink);

}  // namespace fenru::scanner
