/*
 * Builds the scanner's command line from the chosen options. A table pairs option values with
 * switch texts; scanSwitches walks it in order, and scanCommandLine puts the result between
 * scanner name and path without adding blanks.
 */
#include "outside/scan_command.h"

#include <array>

namespace fenru {

namespace {

// A switch adds its text when it holds `when`.
struct SwitchText {
  int ScanOptions::*field;
  int when;
  const char* text;
};

// A `when` of 0 marks a text that is added while its option is off. Each text ends in a blank,
// which parts it from the next one or from the path.
constexpr std::array kSwitchTexts{
    SwitchText{&ScanOptions::appendToLog, 1, "/WA "},
    SwitchText{&ScanOptions::subdirectories, 0, "/R "},
    SwitchText{&ScanOptions::packedFiles, 0, "/U "},
    SwitchText{&ScanOptions::archives, 0, "/A "},
    SwitchText{&ScanOptions::mailBases, 0, "/MD- /MP- "},
    SwitchText{&ScanOptions::redundantScan, 1, "/V "},
    SwitchText{&ScanOptions::okMessages, 0, "/O- "},
    SwitchText{&ScanOptions::cleanInfected, 1, "/- "},
    SwitchText{&ScanOptions::deleteInfected, 1, "/E "},
};

}  // namespace

std::string scanSwitches(const ScanOptions& options) {
  std::string s = " /W=";
  s += kReportFile;
  s += ' ';
  for (const SwitchText& sw : kSwitchTexts)
    if (options.*sw.field == sw.when) s += sw.text;
  return s;
}

std::string scanCommandLine(const std::string& scannerName, const ScanOptions& options,
                            const std::string& scanPath) {
  return scannerName + scanSwitches(options) + scanPath;
}

}  // namespace fenru
