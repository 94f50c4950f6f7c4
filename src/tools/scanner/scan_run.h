#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dos/environment.h"

namespace fenru::scanner {

inline constexpr char kVersion[] = "1.0";

// Everything a run takes from outside, so that tests can run it in-process.
struct RunContext {
  std::string programName;                  // as shown: "QEBDOS32.EXE"
  std::filesystem::path scannerFolder;      // where QUARANT goes
  std::filesystem::path currentFolder;      // where the *.AVC files lie
  Environment env;                          // the drive map and the limits come from here
  std::FILE* screen = stdout;
  bool screenIsTerminal = false;
  std::function<bool()> stopRequested = [] { return false; };
  std::function<std::string()> stopReason = [] { return std::string("the user (Esc)"); };
  std::function<void()> scanStarts = [] {};  // the terminal goes raw from here on
  // When set, called with the exit status once everything is written and does not return: a
  // process that ends there need not take its threads, databases and record apart first.
  std::function<void(int status)> ended;
};

// One whole run: switches, databases, scan, report (or a restore from the quarantine).
// Returns the exit status: 0 clean, 1 something found, 2 errors (or stopped before the end
// with nothing found, or the report could not be written).
int runScanner(const std::vector<std::string>& args, const RunContext& ctx);

}  // namespace fenru::scanner
