#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/session.h"
#include "shell/streams.h"

namespace fenru::shell {

// A program a command word names.
struct Program {
  std::filesystem::path host;
  bool isBatch = false;
  std::string shown;  // its DOS path, or the host name, for messages
};

// Finds a command word as DOS does: the current folder, then the DOS PATH folders, trying
// .COM, .EXE and .BAT in each (an explicit extension looks for that file only), and a word with
// a drive or path in that folder alone. A bare name found nowhere on the drives is looked up on
// the host search path, except unrar, which is only taken from beside the interpreter: a host
// package of that name is not ours.
std::optional<Program> findProgram(const Session& s, std::string_view word);

// The arguments a host program gets: split at blanks, and each argument with wildcards that
// match files replaced by the matching names (an argument matching nothing stays as written).
std::vector<std::string> programArguments(const Session& s, std::string_view tail);

// Runs a host program in the current folder and waits for it: its exit status, or an error
// when it cannot be started here.
Result<int> runHostProgram(const Session& s, const Program& p, std::string_view tail,
                           const Streams& io);

}  // namespace fenru::shell
