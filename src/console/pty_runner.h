#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "console/console.h"

namespace fenru {

struct ChildResult {
  // false: nothing ran, because cwd or argv[0] could not be entered or executed (a missing
  // program included); error then holds the errno and the screen is untouched.
  bool started = false;
  int status = 0;        // exit status, or 128 + signal
  int error = 0;
  bool stopped = false;  // an Esc was turned into Ctrl-C (escStops)
};

// Runs argv (argv[0] a host path) in a pseudo-terminal of 80 columns and 24 rows, in cwd, with
// env ("NAME=value"). Its output goes through the teletype writer into the console's model at
// the cursor; of the keys typed meanwhile it gets Esc and Ctrl-C (KeySource::readChildInput),
// never echoed here (the child's terminal echoes), and with escStops an Esc reaches it as
// Ctrl-C, for a child that reads no keys. The model is presented as output arrives (at most
// every 20 ms) and at the end, but not at all for a silent child. Returns when the child and
// everything still holding the terminal have ended, the child reaped.
ChildResult runInPseudoTerminal(Console& console, const std::vector<std::string>& argv,
                                const std::vector<std::string>& env,
                                const std::filesystem::path& cwd, bool escStops = false);

}  // namespace fenru
