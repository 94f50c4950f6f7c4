#pragma once

#include <vector>

#include "console/console.h"
#include "frame/files.h"
#include "frame/program_state.h"
#include "outside/settings.h"

namespace fenru {

// What every screen works with: the state record, the console, the files-and-commands layer
// and the settings. main owns them all.
struct Program {
  ProgramState& state;
  Console& console;
  Files& files;
  const Settings& settings;
};

// Runs one place and names the next one.
Place step(Place p, Program& prog);
// Runs places from start until the program ends; catches Failure and continues at the current
// handler (or ends with the failure report). Returns the exit status.
int runProgram(Program& prog, Place start = Place::StartUp);
// The same, recording every place entered, in order (tests follow the program's path).
int runProgram(Program& prog, Place start, std::vector<Place>* visited);

// The screens, by subsystem. Each runs its place to the end and returns the next place.
// frame
Place startUp(Program& prog);
Place startUpRest(Program& prog);
Place mainMenu(Program& prog);
Place exitScreen(Program& prog);
void drawMainFrame(Program& prog);
void probeWindowsVersion(Program& prog);
// scan
Place scanOptions(Program& prog);
Place scanLaunch(Program& prog);
Place reportViewer(Program& prog);
Place reportViewerFailed(Program& prog);
// update
Place dataUpdate(Program& prog);
Place listFileMissing(Program& prog);
Place installation(Program& prog);
// What an interrupted update left in C:\TEMPA goes back before anything else; a screen says
// what was put back or lost. False when something could not be put back.
bool finishInterruptedUpdate(Program& prog);
// emergency
Place enterEmergencyMenu(Program& prog);
Place showEmergencyMenu(Program& prog);
Place showInformation(Program& prog);
Place bootDisk(Program& prog);       // createBootDisk, then the emergency menu
Place createAvDiskSet(Program& prog);

}  // namespace fenru
