#pragma once

#include "frame/program_state.h"

namespace fenru {

struct Program;

// One entry of the place table: a place, its name and the screen that runs it to the end and
// names the next place. Each screen folder lists its own entries; the program's table gathers
// them.
struct PlaceEntry {
  Place place;
  const char* name;
  Place (*run)(Program&);
};

}  // namespace fenru
