#pragma once

#include "frame/program.h"

namespace fenru {

// The update with folder housecleaning, then the main menu.
Place dataUpdate(Program& prog);
// The failure handler for an unreadable XIR.SET.
Place listFileMissing(Program& prog);

}  // namespace fenru
