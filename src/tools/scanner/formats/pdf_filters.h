#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace fenru::scanner {

// The decoders of a PDF stream's filters. Each hands its output on in pieces; `out` returns
// false to stop (a limit). "" when the data was decoded to its end or stopped, else why it
// could not be: what came before is handed on either way.
using PdfOut = std::function<bool(std::span<const std::uint8_t>)>;

std::string decodeAsciiHex(std::span<const std::uint8_t> in, const PdfOut& out);
std::string decodeAscii85(std::span<const std::uint8_t> in, const PdfOut& out);
std::string decodeLzw(std::span<const std::uint8_t> in, bool earlyChange, const PdfOut& out);
std::string decodeRunLength(std::span<const std::uint8_t> in, const PdfOut& out);

}  // namespace fenru::scanner
