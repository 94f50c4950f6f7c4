#pragma once

// The stand-in interpreter for the emergency screens: it writes every command line it is given
// to a log, one line each, and shows it on the screen (as a command's own output would stand,
// in the colours of the moment). It does nothing else, except what the screens check on A:
// afterwards: put COMMAND.COM there for a system transfer (after a given count of transfers
// that fail), empty it for DELTREE, and copy a file there for "COPY <file> A:" when the file
// exists and the floppy is not told to refuse it. The screens are then checked against the
// exact command lines they hand over, without any real command changing the files here.

#include <string>
#include <vector>

#include "support/program_fixture.h"
#include "support/standin.h"

namespace fenru::testing {

// A fixture with a floppy in A:, in the kit's folder unless told otherwise.
inline FixtureOptions withFloppy(const std::string& cwd = "C:\\KIT") {
  FixtureOptions o;
  o.driveA = true;
  o.cwd = cwd;
  return o;
}

class CommandLog {
 public:
  // Makes the interpreter and its log in the fixture's temporary folder and points COMSPEC at it.
  // refused: names (upper case, blank-separated) a full floppy does not take.
  explicit CommandLog(ProgramFixture& fx, int failingTransfers = 0, const std::string& refused = "")
      : log_(fx.driveC().parent_path() / "commands.log") {
    const fs::path script = fx.driveC().parent_path() / "log-interpreter";
    writeStandIn(script, {.log = log_, .echo = true, .floppy = true,
                          .floppyFails = failingTransfers, .floppyRefuses = refused});
    fx.setEnv("COMSPEC", script.string());
  }

  std::vector<std::string> lines() const { return logLines(log_); }

 private:
  fs::path log_;
};

// Records the screen each time the console shows it: runCommand shows it before and after each
// child, key polls before each key.
class RecordingDisplay : public Display {
 public:
  void present(const Screen& s, bool) override { shown.push_back(s); }
  void beep() override {}
  std::vector<Screen> shown;
};

// The fixture's state, keys, clock and environment behind a console that records its screens.
struct RecordedProgram {
  explicit RecordedProgram(ProgramFixture& fx)
      : console(fx.keys, display),
        prog(fx.state, console, fx.env(), fx.clock, binDir(), fx.settings) {}
  RecordingDisplay display;
  Console console;
  Program prog;
};

}  // namespace fenru::testing
