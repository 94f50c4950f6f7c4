#pragma once

#include <vector>

#include "frame/program_state.h"

namespace fenru {

struct Program;

// The place table of the whole program: every screen folder's entries, in Place order.
const char* placeName(Place p);
// Runs one place and names the next one.
Place step(Place p, Program& prog);
// Runs places from start until the program ends; catches Failure and continues at the current
// handler (or ends with the failure report). Returns the exit status.
int runProgram(Program& prog, Place start = Place::StartUp);
// The same, recording every place entered, in order (tests follow the program's path).
int runProgram(Program& prog, Place start, std::vector<Place>* visited);

}  // namespace fenru
