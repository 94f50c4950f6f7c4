#pragma once

#include "frame/program.h"

namespace fenru {

// The first-time installation of the scanner, then the rest of the start-up.
Place installation(Program& prog);

}  // namespace fenru
