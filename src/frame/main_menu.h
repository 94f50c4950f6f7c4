#pragma once

#include <string_view>

#include "frame/program_state.h"

namespace fenru {

struct Program;

Place mainMenu(Program& prog);
// "PROGRAM TERMINATED", then the program ends.
Place exitScreen(Program& prog);
// The double-line frame and the title line.
void drawMainFrame(Program& prog);

// The menu as it is entered: the frame, the entries the state allows and the last update;
// mainMenu then waits for its key.
void drawMainMenu(Program& prog);

// The title line inside the frame, on row 22 from column 8; it must end before column 78.
inline constexpr std::string_view kTitleLine =
    "    FENRU Version 1.6  Scanner front end by the FENRU team";
static_assert(kTitleLine.size() <= 70, "the title line must stay inside the frame");

}  // namespace fenru
