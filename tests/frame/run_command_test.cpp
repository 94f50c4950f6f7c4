/*
 * Runs command lines through runCommand and looks at the fixture's screen and files for the
 * effect. Most tests put a fake interpreter where the program will find one and let it print its
 * arguments, log its line or report its surroundings. With no COMSPEC and no COMMAND.COM in the
 * root of C:, the program's own interpreter does the work.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program_fixture.h"
#include "support/standin.h"

namespace fenru {
namespace {

using testing::FixtureOptions;
using testing::ProgramFixture;
using testing::writeStandIn;
namespace fs = std::filesystem;

std::string failureOf(ProgramFixture& fx, const std::string& line) {
  try {
    fx.program().commands.runCommand(line);
  } catch (const Failure& f) {
    return f.name;
  }
  return "";
}

// Searches the whole screen, so it suits checks where the position of the text does not matter.
bool screenHas(const ProgramFixture& fx, const std::string& text) {
  return fx.screenText().find(text) != std::string::npos;
}

TEST(RunCommand, ChoosesTheInterpreter) {
  struct Case {
    const char* what;
    // "@host" is replaced below by the path of the host shell, which is known only once the
    // fixture exists.
    std::vector<std::pair<std::string, std::string>> env;  // COMSPEC as the case needs it
    bool rootCommandCom;
    std::string shown;  // "" when the step fails
  };
  // COMSPEC comes before the root COMMAND.COM. If it names a missing file the step fails, although
  // a COMMAND.COM is there to fall back on.
  const std::vector<Case> cases = {
      {"COMSPEC host path", {{"COMSPEC", "@host"}}, true, "host [/C] [ECHO picked]"},
      {"COMSPEC DOS path", {{"COMSPEC", "Z:\\SHELL.COM"}}, true, "z [/C] [ECHO picked]"},
      {"root COMMAND.COM", {}, true, "root [/C] [ECHO picked]"},
      {"own interpreter", {}, false, "picked"},
      {"lower-case comspec ignored", {{"comspec", "Z:\\SHELL.COM"}}, false, "picked"},
      {"COMSPEC file missing", {{"COMSPEC", "Z:\\NONE.COM"}}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramFixture fx(FixtureOptions{.driveZ = true, .cwd = "C:\\AV"});
    // Lies one level above the folder of drive C, so only a host path can reach it, not a DOS name
    // on C:.
    const fs::path host = fx.driveC() / "../host-shell";
    writeStandIn(host, {.say = "host [%1] [%2]\n"});
    writeStandIn(fx.driveZ() / "SHELL.COM", {.say = "z [%1] [%2]\n"});
    if (c.rootCommandCom) writeStandIn(fx.driveC() / "COMMAND.COM", {.say = "root [%1] [%2]\n"});
    for (auto [k, v] : c.env) fx.setEnv(k, v == "@host" ? fs::weakly_canonical(host).string() : v);

    std::string failure = failureOf(fx, "ECHO picked");
    if (c.shown.empty()) {
      EXPECT_EQ(failure, "Illegal function call");
      continue;
    }
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(screenHas(fx, c.shown)) << fx.screenText();
  }
}

// The output starts in the middle of row 5, and its line feed leads to column 1 of row 6. As "def"
// has no line end, the cursor stays behind it at column 4.
TEST(RunCommand, OutputLandsAtTheCursorAndTheProgramContinuesThere) {
  ProgramFixture fx;
  writeStandIn(fx.driveC() / "COMMAND.COM", {.say = "abc\ndef"});
  fx.console.setColour(14, 1);
  fx.console.moveCursor(5, 10);
  fx.program().commands.runCommand("X");
  EXPECT_EQ(fx.text(5, 10, 3), "abc");
  EXPECT_EQ(fx.row(6), "def");
  EXPECT_EQ(fx.cell(5, 10).fg, 14);
  EXPECT_EQ(fx.screen().row, 6);
  EXPECT_EQ(fx.screen().col, 4);
}

TEST(RunCommand, LineLimitIs124Characters) {
  ProgramFixture fx;
  writeStandIn(fx.driveC() / "COMMAND.COM", {.last = "RAN.TXT"});
  // "REM " is 4 characters and the filler 120, so the line is exactly at the limit and one more x
  // goes over it.
  const std::string line124 = "REM " + std::string(120, 'x');
  EXPECT_EQ(failureOf(fx, line124 + "x"), "Illegal function call");
  // Must be checked before the accepted line runs, since that one creates the file.
  EXPECT_FALSE(fx.exists("RAN.TXT")) << "a refused line starts nothing";
  EXPECT_EQ(failureOf(fx, line124), "");
  EXPECT_EQ(fx.read("RAN.TXT"), line124);
}

TEST(RunCommand, ChildGetsTheEnvironmentFolderAndTypedKeys) {
  ProgramFixture fx(FixtureOptions{.cwd = "C:\\AV", .env = {{"winbootdir", "C:\\WINDOWS"}}});
  writeStandIn(fx.driveC() / "COMMAND.COM", {.probe = "TERM LC_ALL winbootdir"});
  // Queued for the command, not for the program's own key loop; the fake interpreter reports it as
  // "key 1b".
  fx.keys.pushChild("\x1b");
  fx.program().commands.runCommand("SCAN");
  EXPECT_TRUE(screenHas(fx, "[dumb][C][C:\\WINDOWS]")) << fx.screenText();
  EXPECT_TRUE(screenHas(fx, fx.cwdHost().string())) << fx.screenText();
  EXPECT_TRUE(screenHas(fx, "key 1b")) << fx.screenText();
}

TEST(RunCommand, WaitsForWhatTheCommandStarted) {
  ProgramFixture fx;
  // What the command leaves behind ignores SIGHUP (a plain background job would die of it with
  // the command) and still holds the terminal: the command has not ended until it lets go.
  writeStandIn(fx.driveC() / "COMMAND.COM", {.linger = "late"});
  fx.program().commands.runCommand("X");
  EXPECT_TRUE(screenHas(fx, "late")) << fx.screenText();
}

TEST(RunCommand, RealInterpreterEchoes) {
  ProgramFixture fx;
  fx.console.moveCursor(3, 1);
  // ECHO ends its line, so the cursor moves on to the start of row 4.
  fx.program().commands.runCommand("ECHO hello");
  EXPECT_EQ(fx.row(3), "hello");
  EXPECT_EQ(fx.screen().row, 4);
  EXPECT_EQ(fx.screen().col, 1);
}

}  // namespace
}  // namespace fenru
