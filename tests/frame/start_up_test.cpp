/*
 * Checks the start-up steps against a scratch drive and a simulated screen. Most probe tests put a
 * scripted interpreter on that drive, set its answer to VER, run one step or the whole program,
 * then compare the program state, the screen and the commands logged. State fields are often
 * preset to values the step should not produce, so a field that was never written shows up as a
 * failure. The number parser is tested alone first, because the version cases rest on its rules.
 * The last test uses the real interpreter instead of the scripted one.
 */
#include "frame/start_up.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/program_fixture.h"
#include "support/standin.h"

namespace fenru {
namespace {

using testing::FixtureOptions;
using testing::ProgramFixture;
namespace fs = std::filesystem;

// An interpreter that answers VER with the bytes of ver.src (none: no VER.TXT) and ERASE by
// removing the file, and logs every line it gets.
struct FakeVer {
  // Both files sit one level above the drive's root, so the program under test does not meet them
  // among its own files. Nothing creates the answer file here: until answer() is called, VER
  // leaves no VER.TXT.
  explicit FakeVer(ProgramFixture& fx) : src(fx.driveC() / "../ver.src"), log(fx.driveC() / "../cmds.log") {
    testing::writeStandIn(fx.driveC() / "COMMAND.COM", {.log = log, .ver = src});
  }
  // Binary mode keeps each CR LF as given. The temporary stream closes at the end of the
  // statement, so the bytes are on disk before the probe runs. An empty string still creates the
  // file, which is a different case from never calling this.
  void answer(const std::string& bytes) { std::ofstream(src, std::ios::binary) << bytes; }
  std::string lines() const {
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path src, log;
};

// Leading blanks, tabs and line feeds are skipped, reading stops at the first character that
// cannot belong to the number, and text without a number gives 0 rather than an error.
TEST(NumericValue, ReadsTheNumberAtTheStart) {
  struct Case {
    const char* text;
    double value;
  };
  for (const Case& c : std::vector<Case>{{"41", 41},  {"4.", 4},   {"4\r", 4},  {" 5", 5},
                                         {"  ", 0},   {"", 0},     {"\t\n7", 7}, {"x4", 0},
                                         {"-5", -5},  {"+3", 3},   {".5", 0.5}, {"9]", 9}})
    EXPECT_DOUBLE_EQ(numericValue(c.text), c.value) << '"' << c.text << '"';
}

TEST(ProbeWindowsVersion, ReadsTheVersionDigitsFromVerTxt) {
  struct Case {
    const char* what;
    std::string verTxt;
    int version;
  };
  // The expected values fit joining the characters 8 and 10 places after the V and taking the
  // number at the start. "Version 4.10" gives "4" and "1", so 41; "Version  x5" gives a blank and
  // "5", so 5; two blanks give 0. The search is case-sensitive, and a match at the very first
  // character does not count.
  const std::vector<Case> cases = {
      {"95", "\r\nWindows 95. [Version 4.00.950]\r\n\r\n", 40},
      {"98", "\r\nWindows 98 [Version 4.10.1998]\r\n\r\n", 41},
      {"98 SE", "\r\nWindows 98 [Version 4.10.2222]\r\n\r\n", 41},
      {"ME", "\r\nWindows Millennium [Version 4.90.3000]\r\n\r\n", 49},
      {"plain DOS", "\r\nMS-DOS Version 6.22\r\n\r\n", 62},
      {"lower case only", "\r\nWindows version 4.10\r\n", 0},
      {"first Ver decides", "\r\n[Version 4.00] [Version 4.90]\r\n", 40},
      {"4.1 as the last character", "\r\nWindows Version 4.1", 4},
      {"Ver at position 1 unseen", "Version 4.10\r\n", 0},
      {"Ver past the limit", "\r\nxVer\r\n", 0},
      {"blank and digit", "\r\nVersion  x5\r\n", 5},
      {"two blanks", "\r\nVersion  x \r\n", 0},
      {"one character", "x", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramFixture fx;
    FakeVer ver(fx);
    ver.answer(c.verTxt);
    // Several rows expect 0, so the preset 99 proves that the probe stores 0 rather than leaving
    // the field alone.
    fx.state.windowsVersion = 99;
    probeWindowsVersion(fx.program());
    EXPECT_EQ(fx.state.windowsVersion, c.version);
    EXPECT_FALSE(fx.exists("VER.TXT"));
    EXPECT_EQ(ver.lines(), "VER >VER.TXT\nERASE VER.TXT\n");
  }
}

TEST(ProbeWindowsVersion, UnreadableVerTxtEndsTheProgram) {
  struct Case {
    const char* what;
    bool made;
    std::string failure;
  };
  for (const Case& c : std::vector<Case>{{"missing", false, "File not found"},
                                         {"empty", true, "Input past end of file"}}) {
    SCOPED_TRACE(c.what);
    ProgramFixture fx;
    FakeVer ver(fx);
    // Without this call there is no VER.TXT to open; with it the file exists but holds nothing to
    // read, hence the two different failures.
    if (c.made) ver.answer("");
    // Column 5 leaves row 7 partly used, which pushes the report to row 8.
    fx.console.moveCursor(7, 5);
    auto out = fx.run(Place::StartUp);
    ASSERT_TRUE(out.ended);
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(fx.state.endKind, EndKind::Unhandled);
    EXPECT_EQ(fx.state.failureName, c.failure);
    EXPECT_EQ(fx.row(8), c.failure) << "the report stands on a line of its own";
    if (!c.made) {
      // The report says what could not be made where, as its name alone does not.
      std::string report;  // it wraps: the rows joined as they stand
      for (int r = 9; r <= 11; ++r) report += fx.text(r, 1, 80);
      // Searching backwards from position 0 can match only there, so this tests that the joined
      // rows begin with the text, whatever follows it.
      EXPECT_EQ(report.rfind("VER.TXT could not be made in the FENRU folder C:\\ (" +
                                 fx.driveC().string() + "): the command interpreter left no "
                                                        "VER.TXT there",
                             0),
                0u)
          << fx.screenText();
    }
    EXPECT_EQ(ver.lines(), "VER >VER.TXT\n") << "nothing after the failed step runs";
  }
}

TEST(ProbeWindowsVersion, FailureWithAHandlerCurrentContinuesAtIt) {
  ProgramFixture fx;
  FakeVer ver(fx);
  // No answer is set, so the probe fails as in the test above, but with a handler set the run goes
  // on to that place and ends with status 0 instead of 1.
  fx.state.handler = Place::ExitScreen;  // left attached by an earlier screen
  auto out = fx.run(Place::StartUp);
  EXPECT_EQ(out.visited, (std::vector<Place>{Place::StartUp, Place::ExitScreen}));
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(fx.row(10), std::string(27, ' ') + "PROGRAM TERMINATED");
}

TEST(ProbeWindowsVersion, ReportStartsAFreshLineOnlyWhenNeeded) {
  struct Case {
    int row, col;
    int reportRow;
  };
  // Column 1 counts as a fresh line, so the report stays on row 7. From column 80 it moves down
  // one row, not two.
  for (const Case& c : std::vector<Case>{{7, 1, 7}, {7, 5, 8}, {7, 80, 8}}) {
    ProgramFixture fx;
    FakeVer ver(fx);
    fx.console.moveCursor(c.row, c.col);
    fx.run(Place::StartUp);
    EXPECT_EQ(fx.row(c.reportRow), "File not found") << c.col;
  }
}

TEST(ProbeWindowsVersion, ReportIsReadableInAnyColours) {
  struct Case {
    int fg, bg;          // colours of the moment
    int shownFg, shownBg;
  };
  // A readable pair is kept. Black on black, and 4 on 12, which differ only in brightness, fall
  // back to 7 on 0.
  for (const Case& c : std::vector<Case>{{14, 1, 14, 1}, {0, 0, 7, 0}, {4, 12, 7, 0}}) {
    ProgramFixture fx;
    FakeVer ver(fx);
    fx.console.setColour(c.fg, c.bg);
    fx.run(Place::StartUp);
    SCOPED_TRACE(std::to_string(c.fg) + " on " + std::to_string(c.bg));
    ASSERT_EQ(fx.row(1), "File not found");
    EXPECT_EQ(fx.cell(1, 1).fg, c.shownFg);
    EXPECT_EQ(fx.cell(1, 1).bg, c.shownBg);
  }
}

TEST(StartUp, ProbesTheDownloaderAndTheScanner) {
  struct Case {
    std::vector<std::string> files;
    int downloaderMissing;
    std::string scanner;
    Place next;
  };
  // With both scanners present XIRDOS32.EXE wins, and a lower-case file is found but recorded in
  // capitals. Installation follows only when the downloader is there and no scanner is; with
  // neither, start-up simply continues.
  const std::vector<Case> cases = {
      {{"WGET.EXE", "XIRDOS32.EXE"}, 0, "XIRDOS32.EXE", Place::StartUpRest},
      {{"XIRDOS32.EXE", "QEBDOS32.EXE"}, 1, "XIRDOS32.EXE", Place::StartUpRest},
      {{"qebdos32.exe"}, 1, "QEBDOS32.EXE", Place::StartUpRest},
      {{"WGET.EXE"}, 0, "NONE", Place::Installation},
      {{}, 1, "NONE", Place::StartUpRest},
  };
  for (const Case& c : cases) {
    ProgramFixture fx(FixtureOptions{.cwd = "C:\\AV"});
    FakeVer ver(fx);
    ver.answer("\r\nWindows 98 [Version 4.10.1998]\r\n\r\n");
    for (const auto& f : c.files) fx.write(f, "");
    fx.state.downloaderMissing = 7;
    Place next = fx.runStep(Place::StartUp);
    SCOPED_TRACE(::testing::PrintToString(c.files));
    EXPECT_EQ(fx.state.downloaderMissing, c.downloaderMissing);
    EXPECT_EQ(fx.state.scannerName, c.scanner);
    EXPECT_EQ(next, c.next);
    EXPECT_EQ(fx.state.windowsVersion, 41);
    EXPECT_FALSE(fx.state.handler);
  }
}

TEST(StartUpRest, ReadsTheStampAndTheBootFolder) {
  struct Case {
    const char* what;
    std::optional<std::string> update;  // UPDATE$ bytes; nullopt: no such file
    std::string lastUpdate;             // lastUpdate was "old" before
  };
  // The stamp ends at a comma or at the line end. A missing, empty or blank file keeps the earlier
  // value.
  const std::vector<Case> cases = {
      {"stamp", "12-23-2026\r\n", "12-23-2026"},
      {"stamp then comma", "01-02-2027,more text\r\n", "01-02-2027"},
      {"absent", std::nullopt, "old"},
      {"empty", "", "old"},
      {"only blanks", "   ", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramFixture fx(FixtureOptions{.env = {{"winbootdir", "C:\\WINDOWS"}}});
    if (c.update) fx.write("UPDATE$", *c.update);
    fx.state.lastUpdate = "old";
    // A handler left over from another screen must be gone once the step is done.
    fx.state.handler = Place::ReportViewerFailed;
    EXPECT_EQ(fx.runStep(Place::StartUpRest), Place::MainMenu);
    EXPECT_EQ(fx.state.lastUpdate, c.lastUpdate);
    EXPECT_EQ(fx.state.scanPath, "C:\\");
    EXPECT_EQ(fx.state.bootDir, "C:\\WINDOWS");
    EXPECT_FALSE(fx.state.handler);
    fx.program().file.openForWriting("NEXT.TXT");  // UPDATE$ was closed: the slot is free
    fx.program().file.closeAllFiles();
  }
}

TEST(StartUpRest, BootFolderNeedsTheLowerCaseName) {
  ProgramFixture fx(FixtureOptions{.env = {{"WINBOOTDIR", "C:\\WINDOWS"}}});
  // When only the upper-case name is set, the old folder must be replaced by an empty string, not
  // kept.
  fx.state.bootDir = "stale";
  fx.runStep(Place::StartUpRest);
  EXPECT_EQ(fx.state.bootDir, "");
}

// The whole start-up through the real interpreter, as a user's first run sees it.
TEST(StartUp, RealInterpreterReachesTheMainMenu) {
  ProgramFixture fx(FixtureOptions{
      .cwd = "C:\\AV", .env = {{"FENRU_WINDOWS_VERSION", "4.10"}, {"winbootdir", "C:\\WINDOWS"}}});
  fx.write("WGET.EXE", "");
  fx.write("XIRDOS32.EXE", "");
  fx.write("UPDATE$", "12-20-2026\r\n");
  auto out = fx.run(Place::StartUp);
  // No keys are queued, so the run stops when the main menu asks for one; that is the expected end
  // here.
  EXPECT_TRUE(out.keysExhausted);
  EXPECT_EQ(out.visited, (std::vector<Place>{Place::StartUp, Place::StartUpRest, Place::MainMenu}));
  EXPECT_EQ(fx.state.windowsVersion, 41);
  EXPECT_FALSE(fx.exists("VER.TXT"));
  EXPECT_EQ(fx.text(12, 28, 25), "Create emergency disk set");
  EXPECT_EQ(fx.text(20, 38, 10), "12-20-2026");
}

}  // namespace
}  // namespace fenru
