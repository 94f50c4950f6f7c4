#pragma once

#include <cstdint>
#include <vector>

#include "tools/scanner/pe_layout.h"
#include "tools/scanner/pe_parts.h"

namespace fenru::scanner {

// The key/value pairs of a PE file's version information, each as the bytes a "VI" body is
// matched against from their start: the key and the value in UTF-16 with their NULs and the
// padding between and after them, as the other scanner takes them. A pair with an empty value is
// left out. Empty when the file has no version information or its parts were not kept.
std::vector<std::vector<std::uint8_t>> versionInfo(const PeLayout& pe, const PeParts& parts);

// What parts of the stream versionInfo needs.
void keepVersionParts(const PeLayout& pe, PeParts& parts);

}  // namespace fenru::scanner
