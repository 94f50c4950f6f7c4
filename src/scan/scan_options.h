#pragma once

#include <string_view>

#include "frame/program.h"

namespace fenru {

// Resets the switches and the path, draws the screen and waits for its keys.
Place scanOptions(Program& prog);

// The whole options screen from the current switches and path.
void drawScanOptions(Program& prog);
// Asks for a path until an acceptable one is typed, then redraws the screen.
void enterScanPath(Program& prog);
// A drive letter A-Z or a-z, then ":"; nothing after the colon is looked at.
bool acceptedScanPath(std::string_view line);

}  // namespace fenru
