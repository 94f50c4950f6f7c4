#pragma once

// The stand-in interpreter (fenru-standin in the bin folder; fenru_standin.cpp says what each
// entry makes it do) behind a launcher at a path of the test's choosing: COMSPEC, C:\COMMAND.COM
// or any other place an interpreter is looked for.
//
//   testing::writeStandIn(fx.driveC() / "COMMAND.COM", {.say = "root [%1] [%2]\n"});
//   testing::writeStandIn(dir / "interpreter", {.log = dir / "commands.log", .echo = true});

#include <filesystem>
#include <string>
#include <vector>

namespace fenru::testing {

struct StandIn {
  std::filesystem::path log;      // every line, one a line
  std::filesystem::path last;     // the last line alone
  bool echo = false;              // each line shown
  std::string say;                // shown, %1 and %2 standing for the arguments
  std::string probe;              // variables shown, then the folder and a key typed
  std::filesystem::path ver;      // the answer to VER
  bool floppy = false;            // what A: would take
  int floppyFails = 0;            // system transfers that fail first
  std::string floppyRefuses;      // names a full floppy does not take
  std::string report;             // left in REPORT.TXT
  std::string linger;             // shown by a process left behind
  std::string sleep;              // seconds waited before ending
};

// Writes an executable at `at` (its folder made when missing) that starts the stand-in with
// these entries.
void writeStandIn(const std::filesystem::path& at, const StandIn& s);

// The lines of a log, without their line ends.
std::vector<std::string> logLines(const std::filesystem::path& log);

}  // namespace fenru::testing
