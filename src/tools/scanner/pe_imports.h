#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/scanner/pe_layout.h"
#include "tools/scanner/pe_parts.h"

namespace fenru::scanner {

struct OrdinalName {
  std::uint16_t ordinal;
  std::string_view name;
};

// What an import hash (.imp) is the digest of, as the other scanner makes it: every imported
// function as "dll.function", lower case, joined by commas, the dll's name cut at its first
// ".dll", ".ocx" or ".sys", a function imported by ordinal named from winsock's and oleaut32's
// tables or "ordN". nullopt when the file is no PE32, has no import table, or its parts were
// not kept.
std::optional<std::string> importHashText(const PeLayout& pe, const PeParts& parts);

// What parts of the stream importHashText needs.
void keepImportParts(const PeLayout& pe, PeParts& parts);

}  // namespace fenru::scanner
