#pragma once

#include "frame/program.h"
#include "outside/emergency_commands.h"

namespace fenru {

// Where AUTOEXEC.BAT, CONFIG.SYS and MSDOS.SYS are written: a folder of their own when the
// current folder is the root of C:, so the machine's own start-up files stay untouched.
ScriptFolder scriptFolder(const Program& prog);

// Writes AUTOEXEC.BAT, CONFIG.SYS and COPYF.BAT for the boot disk. A file that cannot be
// written fails as its step does (no handler is current at entry).
void writeBootScripts(Program& prog);

}  // namespace fenru
