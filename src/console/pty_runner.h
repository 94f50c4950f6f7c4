#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "console/console.h"

namespace fenru {

struct ChildResult {
  bool started = false;  // false: could not be started (error holds errno)
  int status = 0;        // exit status, or 128 + signal
  int error = 0;
};

// Runs argv (argv[0] a host path) in a pseudo-terminal of 80 columns and 24 rows, in cwd, with
// env ("NAME=value"). Its output goes through the teletype writer into the console's model at
// the cursor; input typed meanwhile (KeySource::readChildInput) goes to it. Returns when the
// child and everything still holding the terminal have ended.
ChildResult runInPseudoTerminal(Console& console, const std::vector<std::string>& argv,
                                const std::vector<std::string>& env,
                                const std::filesystem::path& cwd);

}  // namespace fenru
