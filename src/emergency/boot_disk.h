#pragma once

#include <string>

#include "frame/program.h"

namespace fenru {

// createBootDisk, then the emergency menu.
Place bootDisk(Program& prog);

// Makes the floppy in A: the boot disk of the emergency set. Returns true when the disk is
// done or the user left with Esc, false when the program has ended (a driver was missing;
// endProgram has run).
bool createBootDisk(Program& prog);

// Copies HIMEM.SYS and SMARTDRV.EXE from the Windows boot folder; false when one is missing
// (its message is shown and the program ended).
bool fetchBootDrivers(Program& prog);
// SYS A: for Windows 9x; the system files of the Windows ME start-up disk folder for ME.
void transferSystemFiles(Program& prog);
// The eight copies onto the floppy, then a presence test of each on A:. When all arrived, the
// finished-disk screen and a key, and it returns ""; otherwise it returns, with no screen of
// its own, the line that says what the disk lacks.
std::string copyBootFiles(Program& prog);

}  // namespace fenru
