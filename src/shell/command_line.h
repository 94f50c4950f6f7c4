#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/environment.h"

namespace fenru::shell {

// A batch line is cut after this many characters, once its variables are expanded.
inline constexpr std::size_t kBatchLineLimit = 127;

// Blank, tab, comma, semicolon and equals sign separate arguments.
bool isDelimiter(char c);

// %NAME% from the environment (names matched without case), %% as %, %0-%9 from params
// when given (batch files), a lone % dropped. Values are DOS text: winbootdir holds a DOS path
// such as C:\WINDOWS; a host path in it names nothing, so no line can reach past the drives.
std::string expandVariables(std::string_view line, const Environment& env,
                            const std::vector<std::string>* params);

struct Redirection {
  enum Kind { Input, Output, Append } kind;
  std::string file;
};

struct SplitLine {
  std::string rest;                       // the line with every redirection cut out
  std::vector<Redirection> redirections;  // in the order written
};

// Cuts <f, >f and >>f out of the line wherever they stand (blanks after the sign optional).
// An error when a sign has no file name after it.
std::optional<SplitLine> splitRedirections(std::string_view line);

struct CommandWord {
  std::string word;      // as written: "COPY", "Z:\COMMAND.COM", "wget"
  std::string tail;      // everything after it, verbatim: " A B", ".", "=A:\;Z:\"
  bool maybeInternal;    // a bare name that could be a built-in (no drive, no path)
};

// The command word of a line that has no leading '@' or blanks left. An internal command's
// word ends where its letters end (CD.. is CD with "..", ECHO. is ECHO with ".").
CommandWord splitCommandWord(std::string_view line, bool (*isInternal)(std::string_view));

// Arguments of a built-in: split at delimiters; a '/' starts a switch of its own ("DIR/W").
// With plusStandsAlone, a '+' is an argument of its own (COPY's "A+B").
std::vector<std::string> splitArgs(std::string_view tail, bool plusStandsAlone = false);
// Arguments of an outside program: split at runs of blanks and tabs only, as it gets them.
std::vector<std::string> splitProgramArgs(std::string_view tail);

bool equalsIgnoreCase(std::string_view a, std::string_view b);
std::string trimBlanks(std::string_view s);  // blanks and tabs at both ends

}  // namespace fenru::shell
