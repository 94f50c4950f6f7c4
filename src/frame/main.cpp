// fenru: the front end, run in the folder that holds the scanner. It takes no arguments.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "console/console.h"
#include "console/terminal.h"
#include "dos/drive_map.h"
#include "dos/environment.h"
#include "frame/clock.h"
#include "frame/places.h"
#include "frame/program.h"
#include "frame/program_state.h"
#include "outside/settings.h"

namespace fs = std::filesystem;

namespace {

fs::path selfDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

}  // namespace

int main() {
  const fenru::Environment env = fenru::Environment::fromProcess();
  const fenru::dos::DriveMap drives = fenru::dos::DriveMap::fromEnvironment(env);
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec || !fenru::dos::locate(drives, cwd)) {
    // Checked before the terminal changes, so the line reads normally.
    std::fprintf(stderr,
                 "fenru: the current folder %s is on no DOS drive; set FENRU_DRIVE_<LETTER> "
                 "(FENRU_DRIVE_C, or HOME for C:) to a folder that holds it\n",
                 cwd.c_str());
    return 2;
  }

  int status = 0;
  std::string crash;
  bool hungUp = false;
  {
    fenru::Terminal terminal;  // raw mode until it goes; restored on every way out
    fenru::Console console(terminal, terminal);
    fenru::SystemClock clock;
    fenru::ProgramState state;
    const fenru::Settings settings = fenru::Settings::fromEnvironment(env);
    fenru::Program prog(state, console, env, clock, selfDir(), settings);
    try {
      status = fenru::runProgram(prog);
    } catch (const fenru::TerminalGone&) {
      hungUp = true;  // a running command was ended on the way out here
    } catch (const std::exception& e) {
      crash = e.what();  // told once the terminal is back to normal
      status = 3;
    }
  }
  if (hungUp) fenru::endAsHangUp();
  if (!crash.empty()) std::fprintf(stderr, "fenru: %s\n", crash.c_str());
  return status;
}
