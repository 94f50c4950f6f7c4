#pragma once

#include <string_view>

namespace fenru {

// The number at the start of a text, read the way the version digits are: blanks, tabs and
// line feeds skipped, an optional sign, digits and one decimal point; 0 when none.
double numericValue(std::string_view text);

// windowsVersion from the captured version text (its last character already dropped):
// the first "Ver" from position 2 up to length - 4, then the characters 8 and 10 after it.
int versionFromText(std::string_view text);

}  // namespace fenru
