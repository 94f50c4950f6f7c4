#pragma once

#include "shell/interpreter.h"
#include "shell/session.h"

namespace fenru::shell {

// Starts the machine from drive A:: IO.SYS and COMMAND.COM must be there, then CONFIG.SYS
// is read, AUTOEXEC.BAT runs with A:\ current, and the prompt follows. The exit status is
// non-zero when A: holds no system.
int boot(Session& s, Interpreter& interpreter);

}  // namespace fenru::shell
