#pragma once

#include <string_view>

#include "shell/session.h"
#include "shell/streams.h"
#include "shell/tail_parser.h"

namespace fenru::shell {

// A built-in command: its tail is checked against the contract, then run gets it and returns
// the ERRORLEVEL it leaves.
struct Builtin {
  std::string_view name;  // upper case
  Contract contract;
  int (*run)(Session&, const Args&, const Streams&) = nullptr;
};

// The built-in of that name (any case), or nullptr.
const Builtin* findBuiltin(std::string_view name);

// Commands that steer the interpreter itself (batch flow, running another command).
bool isFlowCommand(std::string_view name);

// Either kind: a bare word of this name never runs an outside program.
bool isInternal(std::string_view name);

}  // namespace fenru::shell
