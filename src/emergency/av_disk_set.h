#pragma once

#include "frame/program.h"

namespace fenru {

// The three AV disks, then the emergency menu.
Place createAvDiskSet(Program& prog);

}  // namespace fenru
