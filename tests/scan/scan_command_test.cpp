/*
 * Checks the text that is handed to the command interpreter to start a scanner. scanCommandLine
 * puts the scanner name first, then the switches that scanSwitches derives from the options, then
 * the path. The expected strings are written out in full, so a changed order, blank or switch
 * shows up as a mismatch.
 */
#include "outside/scan_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fenru {
namespace {

constexpr ScanOptions kDefaults{.packedFiles = 1, .subdirectories = 1, .archives = 1,
                                .mailBases = 1, .redundantScan = 0, .okMessages = 0,
                                .appendToLog = 0, .cleanInfected = 0, .deleteInfected = 0};

// The options arrive by value, so kDefaults stays as it is and the caller gets a copy with one
// field changed.
ScanOptions with(ScanOptions o, int ScanOptions::*field, int value) {
  o.*field = value;
  return o;
}

TEST(ScanCommandLine, BuildsSwitchesInTheirFixedOrder) {
  // Every switch away from its default, C and D each on their own.
  ScanOptions allClean = kDefaults;
  allClean.appendToLog = allClean.redundantScan = allClean.okMessages = allClean.cleanInfected = 1;
  allClean.packedFiles = allClean.subdirectories = allClean.archives = allClean.mailBases = 0;
  ScanOptions allDelete = allClean;
  allDelete.cleanInfected = 0;
  allDelete.deleteInfected = 1;

  struct Case {
    const char* scanner;
    ScanOptions options;
    const char* path;
    const char* line;
  };
  // Switches mark departures from the scanner's own behaviour: mailBases at 0 adds both /MD- and
  // /MP-, while okMessages at 1 takes /O- away.
  const std::vector<Case> cases = {
      {"XIRDOS32.EXE", kDefaults, "C:", "XIRDOS32.EXE /W=REPORT.TXT /O- C:"},
      {"QEBDOS32.EXE", allClean, "D:\\DATA",
       "QEBDOS32.EXE /W=REPORT.TXT /WA /R /U /A /MD- /MP- /V /- D:\\DATA"},
      {"QEBDOS32.EXE", allDelete, "D:\\DATA",
       "QEBDOS32.EXE /W=REPORT.TXT /WA /R /U /A /MD- /MP- /V /E D:\\DATA"},
      {"XIRDOS32.EXE", with(kDefaults, &ScanOptions::okMessages, 1), "C:",
       "XIRDOS32.EXE /W=REPORT.TXT C:"},
      {"XIRDOS32.EXE", with(kDefaults, &ScanOptions::appendToLog, 1), "C:",
       "XIRDOS32.EXE /W=REPORT.TXT /WA /O- C:"},
      {"XIRDOS32.EXE", with(kDefaults, &ScanOptions::mailBases, 0), "a:",
       "XIRDOS32.EXE /W=REPORT.TXT /MD- /MP- /O- a:"},
      // The path goes in exactly as typed: blanks, more text, no quotes.
      {"XIRDOS32.EXE", kDefaults, "c:\\My Files, old", "XIRDOS32.EXE /W=REPORT.TXT /O- c:\\My Files, old"},
      {"XIRDOS32.EXE", kDefaults, "C: ", "XIRDOS32.EXE /W=REPORT.TXT /O- C: "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scanCommandLine(c.scanner, c.options, c.path), c.line);
  }
}

// The closing blank separates the last switch from the path, which is appended directly.
TEST(ScanCommandLine, SwitchTextAlwaysEndsInOneBlank) {
  EXPECT_EQ(scanSwitches(kDefaults), " /W=REPORT.TXT /O- ");
  ScanOptions none = kDefaults;
  none.okMessages = 1;
  EXPECT_EQ(scanSwitches(none), " /W=REPORT.TXT ");
}

// The name takes 12 characters and the default switches with their blanks 19, so a path of 93
// gives 12 + 19 + 93 = 124. One more gives 125, returned uncut: the builder itself does not
// enforce the limit.
TEST(ScanCommandLine, DefaultsReachTheLimitWithANinetyThreeCharacterPath) {
  const std::string path93 = "C:\\" + std::string(90, 'A');
  EXPECT_EQ(scanCommandLine("XIRDOS32.EXE", kDefaults, path93).size(), 124u);
  EXPECT_EQ(scanCommandLine("XIRDOS32.EXE", kDefaults, path93 + "B").size(), 125u);
}

}  // namespace
}  // namespace fenru
