#pragma once

#include "frame/program.h"

namespace fenru {

// The prerequisites and the boot scripts, then the emergency menu.
Place enterEmergencyMenu(Program& prog);
Place showEmergencyMenu(Program& prog);
Place showInformation(Program& prog);

}  // namespace fenru
