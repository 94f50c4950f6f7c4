#pragma once

#include "frame/program.h"

namespace fenru {

// Runs the scanner with the command line the options make, then the report viewer.
Place scanLaunch(Program& prog);

}  // namespace fenru
