#pragma once

#include <string_view>

#include "shell/interpreter.h"
#include "shell/session.h"
#include "shell/streams.h"
#include "shell/tail_parser.h"

namespace fenru::shell {

// A built-in command: its tail is checked against the contract, then run gets it and returns
// the ERRORLEVEL it leaves. A command that steers the interpreter itself (batch flow, running
// another command) has flow instead, and gets the tail verbatim.
struct Builtin {
  using FlowHandler = Flow (Interpreter::*)(std::string_view tail, const Streams&,
                                            Interpreter::BatchContext*);
  std::string_view name;  // upper case
  Contract contract;
  int (*run)(Session&, const Args&, const Streams&) = nullptr;
  FlowHandler flow = nullptr;
};

// The built-in of that name (any case), or nullptr. A bare word of such a name never runs an
// outside program.
const Builtin* findBuiltin(std::string_view name);
bool isInternal(std::string_view name);

}  // namespace fenru::shell
