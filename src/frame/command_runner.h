#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "console/console.h"
#include "dos/drive_map.h"
#include "dos/environment.h"
#include "frame/clock.h"
#include "frame/failure.h"

namespace fenru {

// Command lines for the command interpreter, one at a time, and the pause after some of them.
class CommandRunner {
 public:
  CommandRunner(Console& console, const Environment& env, Clock& clock,
                const dos::DriveMap& drives, std::filesystem::path selfDir);

  // Hands "/C <line>" to the interpreter (COMSPEC, else \COMMAND.COM of the current drive,
  // else fenru-command beside the fenru executable), run in a pseudo-terminal whose output
  // lands in the screen model. Over 124 characters: Failure "Illegal function call".
  // Gives the interpreter's exit status (128 + signal when it was killed); the screens of the
  // description do not look at it, the fetches do.
  int runCommand(std::string_view line);
  // The same for a command that reads no keys (the downloader): an Esc typed meanwhile stops it
  // as Ctrl-C would.
  struct Outcome {
    int status = 0;
    bool stoppedByEsc = false;
  };
  Outcome runStoppable(std::string_view line);
  // Six changes of the time-of-day clock.
  void settlePause();

 private:
  std::optional<std::filesystem::path> interpreter() const;
  Outcome run(std::string_view line, bool escStops);

  Console& console_;
  const Environment& env_;
  Clock& clock_;
  const dos::DriveMap& drives_;
  std::filesystem::path selfDir_;
};

}  // namespace fenru
