#pragma once

// A stand-in interpreter for the emergency screens: it writes every command line it is given
// to a log, one line each, and shows it on the screen (as a command's own output would stand,
// in the colours of the moment). It does nothing else, except what the screens check on A:
// afterwards: put COMMAND.COM there for a system transfer (after a given count of transfers
// that fail), empty it for DELTREE, and copy a file there for "COPY <file> A:" when the file
// exists and the floppy is not told to refuse it. The screens are then checked against the
// exact command lines they hand over, without any real command changing the files here.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_fixture.h"

namespace fenru::testing {

class CommandLog {
 public:
  // Makes the interpreter and its log in the fixture's temporary folder and points COMSPEC at it.
  // refused: names (upper case, blank-separated) a full floppy does not take.
  explicit CommandLog(ProgramFixture& fx, int failingTransfers = 0, const std::string& refused = "")
      : dir_(fx.driveC().parent_path()), log_(dir_ / "commands.log") {
    const fs::path script = dir_ / "log-interpreter";
    std::ofstream(script) << "#!/bin/sh\n"
                             "printf '%s\\n' \"$2\" >> '" << log_.string() << "'\n"
                             "printf '%s\\n' \"$2\"\n"
                             "case \"$2\" in\n"
                             "  'SYS A:'|'COPY %WINBOOTDIR%\\COMMAND\\EBD\\COMMAND.COM A:')\n"
                             "    n=$(cat '" << (dir_ / "transfers").string() << "' 2>/dev/null || echo 0)\n"
                             "    echo $((n + 1)) > '" << (dir_ / "transfers").string() << "'\n"
                             "    [ \"$n\" -ge " << failingTransfers << " ] && [ -n \"$FENRU_DRIVE_A\" ] && : > \"$FENRU_DRIVE_A/COMMAND.COM\" ;;\n"
                             "  'DELTREE /Y A:\\ >NUL') [ -n \"$FENRU_DRIVE_A\" ] && rm -rf \"$FENRU_DRIVE_A\"/* ;;\n"
                             "  'COPY '*' A:')\n"
                             "    src=${2#COPY }; src=${src% A:}\n"
                             "    case \"$src\" in C:*) src=\"$FENRU_DRIVE_C/$(printf '%s' \"${src#C:?}\" | tr '\\\\' /)\" ;; esac\n"
                             "    name=${src##*/}\n"
                             "    case ' " << refused << " ' in *\" $name \"*) ;; *) [ -f \"$src\" ] && [ -n \"$FENRU_DRIVE_A\" ] && cp \"$src\" \"$FENRU_DRIVE_A/\" ;; esac ;;\n"
                             "esac\n"
                             "exit 0\n";
    fs::permissions(script, fs::perms::owner_all);
    fx.setEnv("COMSPEC", script.string());
  }

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

 private:
  fs::path dir_, log_;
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
