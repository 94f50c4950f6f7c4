#pragma once

#include <cstdint>
#include <string>

namespace fenru {

// The IBM PC character set and Unicode, both ways.
char32_t cp437ToUnicode(std::uint8_t b);
// The CP437 byte showing c, or -1 when the set has none.
int unicodeToCp437(char32_t c);
void appendUtf8(std::string& out, char32_t c);

}  // namespace fenru
