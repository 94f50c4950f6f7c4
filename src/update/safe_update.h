#pragma once

#include <string>
#include <vector>

#include "frame/program.h"

namespace fenru {

// How a fetch into the staging folder went.
struct FetchOutcome {
  int status = 0;                    // the fetch command's exit status; 0 = it succeeded
  std::string reason;                // the last line the fetch left on the screen
  std::vector<std::string> placed;   // fetched files now in the current folder
  std::vector<std::string> twins;    // fetched names that collide with another without case
  std::string placeError;            // a fetched file that could not take its place
  bool ok() const { return status == 0 && placeError.empty(); }
};

// Runs the fetch line against the staging folder and, only when it succeeded, moves every
// fetched file into the current folder, one rename each (XIR.SET last), so each file here is
// always either the old whole one or the new whole one. Names that collide without case are
// left out. The staging folder is gone afterwards.
FetchOutcome fetchIntoPlace(Program& prog, const std::string& fetchLine);

// What the start of an update or of the program found of an interrupted update.
struct Recovery {
  std::vector<std::string> restored;  // put back from C:\TEMPA
  std::vector<std::string> lost;      // neither here whole nor in C:\TEMPA whole
};

// The listed files of an interrupted housecleaning, put back from their checked copies in
// C:\TEMPA (SAVED$ names them); without SAVED$, any database in C:\TEMPA missing here.
// finishInterruptedUpdate shows its outcome.
Recovery recoverInterruptedUpdate(Program& prog);
// What an interrupted update left in C:\TEMPA goes back before anything else; a screen says
// what was put back or lost. False when something could not be put back.
bool finishInterruptedUpdate(Program& prog);

// The SHA-256 of a file named in DOS terms; "" when it cannot be read.
std::string digestOf(OpenFile& file, const std::string& name);
// Copies a file whole (temporary file, then rename), keeping its time; false when it failed.
bool copyWhole(OpenFile& file, const std::string& from, const std::string& to);

// The last row on the screen that holds anything, trimmed: a command's own last word.
std::string lastScreenLine(const Console& console);

// Names for one screen row: "A.AVC, B.AVC and 3 more".
std::string nameList(const std::vector<std::string>& names, std::size_t width);

}  // namespace fenru
