#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fenru::scanner {

// The file a BinHex 4.0 text holds: its name and forks, each decoded up to `cap` bytes.
struct BinHexFile {
  std::string name;
  std::string data, resource;
  bool cut = false;    // a fork went on past cap
  std::string error;   // why it could not be read whole ("" when it was)
};
// text: from anywhere before the line that starts the encoded data (':').
BinHexFile decodeBinHex(std::string_view text, std::size_t cap);

// Where a BinHex text starts in `text`, if it holds one.
std::size_t findBinHex(std::string_view text);

}  // namespace fenru::scanner
