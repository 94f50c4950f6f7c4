/*
 * Runs the ScanLaunch step against an interpreter placed in the fixture's C: root and checks the
 * screen, the line handed over and the place that follows. A scan that leaves a new report leads
 * to the viewer, and one that leaves none waits for a key and goes to the main menu. With no
 * scanner chosen the step goes straight back to the menu. A line that is too long raises a failure
 * before the interpreter starts, and the current handler decides what comes next.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/scripted_keys.h"
#include "outside/scan_command.h"
#include "support/program_fixture.h"
#include "support/standin.h"

namespace fenru {
namespace {

using testing::ProgramFixture;
namespace fs = std::filesystem;

// An interpreter in the root of C: that records the line it was handed, shows a word in the
// colours of the moment, and leaves a two-line report.
void installRecordingInterpreter(ProgramFixture& fx) {
  // CMDLINE.TXT exists only if this interpreter ran, so the tests below use its absence as proof
  // that nothing was started.
  testing::writeStandIn(fx.driveC() / "COMMAND.COM",
                        {.last = "CMDLINE.TXT", .say = "scanning", .report = "first\r\nsecond\r\n"});
}

TEST(ScanLaunch, WithoutAScannerReturnsToTheMenuSilently) {
  ProgramFixture fx;
  installRecordingInterpreter(fx);
  fx.state.scannerName = "NONE";
  // An unchanged draw count shows that the step did not even clear the screen.
  const long before = fx.console.drawCount();
  EXPECT_EQ(fx.runStep(Place::ScanLaunch), Place::MainMenu);
  EXPECT_EQ(fx.console.drawCount(), before);
  EXPECT_FALSE(fx.exists("CMDLINE.TXT"));
}

TEST(ScanLaunch, HandsTheBuiltLineToTheInterpreterUnderTheHint) {
  struct Case {
    std::string scanner;
    ScanOptions options;
    std::string path;
  };
  ScanOptions many;
  many.appendToLog = many.redundantScan = many.deleteInfected = 1;
  many.archives = 0;
  const std::vector<Case> cases = {
      {"XIRDOS32.EXE", ScanOptions{}, "C:"},
      {"QEBDOS32.EXE", many, "d:\\DATA FILES"},
      {"XIRDOS32.EXE", ScanOptions{}, "C:\\" + std::string(90, 'P')},  // 124 characters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ProgramFixture fx;
    installRecordingInterpreter(fx);
    fx.state.scannerName = c.scanner;
    fx.state.options = c.options;
    fx.state.scanPath = c.path;
    // Leaves text on another background, so the checks on row 1 fail unless the step really clears
    // the screen first.
    fx.console.setColour(7, 1);
    fx.console.printText("old screen");
    EXPECT_EQ(fx.runStep(Place::ScanLaunch), Place::ReportViewer);
    // The expected line comes from scanCommandLine itself, so this checks only that it arrives
    // unchanged; the wording of the switches is checked in the command line tests.
    EXPECT_EQ(fx.read("CMDLINE.TXT"), scanCommandLine(c.scanner, c.options, c.path));
    EXPECT_EQ(fx.row(1), "                   Press Esc to disable scanning");
    // Column 20 is the first letter of the hint, after nineteen blanks.
    EXPECT_EQ(fx.cell(1, 20).fg, 11);
    EXPECT_EQ(fx.cell(1, 1).bg, 0);  // cleared in 15 on 0
    EXPECT_EQ(fx.row(2), "scanning");
    // The interpreter prints in whatever colours are set, so the step has to go back from the
    // hint's 11 to 15 before starting it.
    EXPECT_EQ(fx.cell(2, 1).fg, 15);
    EXPECT_EQ(fx.cell(2, 1).bg, 0);
  }
}

TEST(ScanLaunch, ALineOverTheLimitFailsIntoWhateverHandlerIsCurrent) {
  // 3 + 91 = 94 characters, one more than the longest path above, which takes the line from 124 to
  // 125.
  const std::string path94 = "C:\\" + std::string(91, 'P');
  {
    SCOPED_TRACE("no handler: the program ends with the failure");
    ProgramFixture fx;
    installRecordingInterpreter(fx);
    fx.state.scannerName = "XIRDOS32.EXE";
    fx.state.scanPath = path94;
    testing::RunOutcome out = fx.run(Place::ScanLaunch);
    EXPECT_TRUE(out.ended);
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(fx.state.failureName, "Illegal function call");
    EXPECT_FALSE(fx.exists("CMDLINE.TXT"));
  }
  {
    SCOPED_TRACE("the viewer's handler, left attached: the main menu");
    ProgramFixture fx;
    installRecordingInterpreter(fx);
    fx.state.scannerName = "XIRDOS32.EXE";
    fx.state.scanPath = path94;
    // The launch step sets no handler of its own, so one left by an earlier place catches its
    // failure.
    fx.state.handler = Place::ReportViewerFailed;
    testing::RunOutcome out = fx.run(Place::ScanLaunch);
    const std::vector<Place> path = {Place::ScanLaunch, Place::ReportViewerFailed,
                                     Place::MainMenu};
    EXPECT_EQ(out.visited, path);
    // The handler is used up on the way to the menu, so a later failure would not come back to it.
    EXPECT_FALSE(fx.state.handler);
    EXPECT_FALSE(fx.exists("CMDLINE.TXT"));
  }
}

// A scan that leaves no new report (the disk full, the folder read-only, the scanner gone)
// keeps its last lines on the screen until a key, then the main menu, never the viewer.
TEST(ScanLaunch, WithoutANewReportTheScannersLastLinesStayUntilAKey) {
  struct Case {
    const char* what;
    // With oldReport set, REPORT.TXT is there after the scan as well, so its mere existence must
    // not lead to the viewer.
    bool oldReport;
  } cases[] = {{"no report at all", false}, {"the previous report kept", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramFixture fx;
    testing::writeStandIn(fx.driveC() / "COMMAND.COM",
                          {.say = "error: the report REPORT.TXT could not be written\r\n"});
    // The temporary stream closes at the end of this statement, so the old report is complete on
    // disk before the scan starts.
    if (c.oldReport) std::ofstream(fx.cwdHost() / "REPORT.TXT") << "old\r\nreport\r\n";
    fx.state.scannerName = "QEBDOS32.EXE";
    fx.keys.push("x");
    EXPECT_EQ(fx.runStep(Place::ScanLaunch), Place::MainMenu);
    EXPECT_EQ(fx.keys.pending(), 0u) << "the key was awaited";
    EXPECT_EQ(fx.row(2), "error: the report REPORT.TXT could not be written");
    // The scanner's message ends with a line end, which puts this notice on row 3 and leaves the
    // message readable above it.
    EXPECT_EQ(fx.row(3), "The scan wrote no new REPORT.TXT. Press any key for the main menu.");
    EXPECT_EQ(fx.cell(3, 1).fg, 12);
  }
}

// The real interpreter splits the line on blanks and starts the scanner found in the folder.
TEST(ScanLaunch, TheScannerGetsTheSwitchesAndPathAsItsArguments) {
  const fs::path fake = testing::binDir() / "fenru-fake-scanner";
  if (!fs::exists(testing::binDir() / "fenru-command")) GTEST_SKIP() << "no fenru-command";
  ProgramFixture fx;
  // The copy carries the scanner's name because the interpreter looks it up by the first word of
  // the line.
  fs::copy_file(fake, fx.cwdHost() / "XIRDOS32.EXE");
  fx.state.scannerName = "XIRDOS32.EXE";
  fx.state.options.okMessages = 1;
  fx.state.options.cleanInfected = 1;
  fx.state.scanPath = "C:\\";
  // Esc is meant for the report viewer, which leaves for the main menu; the launch itself waits
  // for no key when a new report exists.
  fx.keys.push(keys::kEsc);
  testing::RunOutcome out = fx.run(Place::ScanLaunch);
  ASSERT_GE(out.visited.size(), 3u);
  EXPECT_EQ(out.visited[1], Place::ReportViewer);
  EXPECT_EQ(out.visited[2], Place::MainMenu);
  // One argument per line: okMessages removes /O-, cleanInfected adds /-, and the path comes last.
  EXPECT_EQ(fx.read("FAKESCAN.ARG"), "/W=REPORT.TXT\r\n/-\r\nC:\\\r\n");
}

}  // namespace
}  // namespace fenru
