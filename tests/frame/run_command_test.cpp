#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/program_fixture.h"

namespace fenru {
namespace {

using testing::FixtureOptions;
using testing::ProgramFixture;
namespace fs = std::filesystem;

// A stand-in interpreter: a shell script that gets "/C" and the line as $1 and $2.
void writeScript(const fs::path& p, const std::string& body) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  ::chmod(p.c_str(), 0755);
}

std::string failureOf(ProgramFixture& fx, const std::string& line) {
  try {
    fx.program().commands.runCommand(line);
  } catch (const Failure& f) {
    return f.name;
  }
  return "";
}

bool screenHas(const ProgramFixture& fx, const std::string& text) {
  return fx.screenText().find(text) != std::string::npos;
}

TEST(RunCommand, ChoosesTheInterpreter) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> env;  // COMSPEC as the case needs it
    bool rootCommandCom;
    std::string shown;  // "" when the step fails
  };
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
    const fs::path host = fx.driveC() / "../host-shell";
    writeScript(host, "printf 'host [%s] [%s]\\n' \"$1\" \"$2\"");
    writeScript(fx.driveZ() / "SHELL.COM", "printf 'z [%s] [%s]\\n' \"$1\" \"$2\"");
    if (c.rootCommandCom)
      writeScript(fx.driveC() / "COMMAND.COM", "printf 'root [%s] [%s]\\n' \"$1\" \"$2\"");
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

TEST(RunCommand, OutputLandsAtTheCursorAndTheProgramContinuesThere) {
  ProgramFixture fx;
  writeScript(fx.driveC() / "COMMAND.COM", "printf 'abc\\ndef'");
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
  writeScript(fx.driveC() / "COMMAND.COM", "printf '%s' \"$2\" > RAN.TXT");
  const std::string line124 = "REM " + std::string(120, 'x');
  EXPECT_EQ(failureOf(fx, line124 + "x"), "Illegal function call");
  EXPECT_FALSE(fx.exists("RAN.TXT")) << "a refused line starts nothing";
  EXPECT_EQ(failureOf(fx, line124), "");
  EXPECT_EQ(fx.read("RAN.TXT"), line124);
}

TEST(RunCommand, ChildGetsTheEnvironmentFolderAndTypedKeys) {
  ProgramFixture fx(FixtureOptions{.cwd = "C:\\AV", .env = {{"winbootdir", "C:\\WINDOWS"}}});
  writeScript(fx.driveC() / "COMMAND.COM",
              "printf '[%s][%s][%s]\\n' \"$TERM\" \"$LC_ALL\" \"$winbootdir\"; pwd; "
              "stty raw -echo; k=$(dd bs=1 count=1 2>/dev/null | od -An -tx1); "
              "printf 'key%s' \"$k\"");
  fx.keys.pushChild("\x1b");
  fx.program().commands.runCommand("SCAN");
  EXPECT_TRUE(screenHas(fx, "[dumb][C][C:\\WINDOWS]")) << fx.screenText();
  EXPECT_TRUE(screenHas(fx, fx.cwdHost().string())) << fx.screenText();
  EXPECT_TRUE(screenHas(fx, "key 1b")) << fx.screenText();
}

TEST(RunCommand, WaitsForWhatTheCommandStarted) {
  ProgramFixture fx;
  // A plain background job dies of SIGHUP with the shell; one that ignores it still holds
  // the terminal, and the command has not ended until it lets go.
  writeScript(fx.driveC() / "COMMAND.COM", "trap '' HUP; (sleep 0.2; printf late) &");
  fx.program().commands.runCommand("X");
  EXPECT_TRUE(screenHas(fx, "late")) << fx.screenText();
}

TEST(RunCommand, RealInterpreterEchoes) {
  ProgramFixture fx;
  fx.console.moveCursor(3, 1);
  fx.program().commands.runCommand("ECHO hello");
  EXPECT_EQ(fx.row(3), "hello");
  EXPECT_EQ(fx.screen().row, 4);
  EXPECT_EQ(fx.screen().col, 1);
}

}  // namespace
}  // namespace fenru
