#pragma once

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace fenru::scanner {

// The calls made into zlib, loaded the first time a document needs one (deflated streams in a
// PDF, objects in a presentation).
struct ZlibLibrary {
  decltype(&::inflateInit2_) inflateInit2_;
  decltype(&::inflate) inflate;
  decltype(&::inflateEnd) inflateEnd;
  decltype(&::crc32) crc32;
};
const ZlibLibrary* zlibLibrary();

inline constexpr const char* kNoZlib = "cannot load the compression library (zlib)";

// Inflates `in` (zlib format, or raw deflate with windowBits -15), handing the output on in
// pieces; `out` returns false to stop. "" when the stream ended well or was stopped, else why
// it could not be read. A stream cut short keeps what came before the cut.
std::string inflateInto(std::span<const std::uint8_t> in, int windowBits,
                        const std::function<bool(std::span<const std::uint8_t>)>& out);

}  // namespace fenru::scanner
