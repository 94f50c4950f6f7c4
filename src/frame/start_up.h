#pragma once

#include <string_view>

#include "frame/program_state.h"

namespace fenru {

struct Program;

// Probes, then the installation or startUpRest.
Place startUp(Program& prog);
// Scan path, boot folder, UPDATE$, then the main menu.
Place startUpRest(Program& prog);
// windowsVersion from the VER command's output.
void probeWindowsVersion(Program& prog);


// The number at the start of a text, read the way the version digits are: blanks, tabs and
// line feeds skipped, an optional sign, digits and one decimal point; 0 when none.
double numericValue(std::string_view text);

// windowsVersion from the captured version text (its last character already dropped):
// the first "Ver" from position 2 up to length - 4, then the characters 8 and 10 after it.
int versionFromText(std::string_view text);

}  // namespace fenru
