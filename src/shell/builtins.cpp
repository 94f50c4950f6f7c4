#include "shell/builtins.h"

#include <algorithm>
#include <array>

#include "dos/drive_map.h"
#include "shell/command_line.h"
#include "shell/commands.h"

namespace fenru::shell {

namespace {

constexpr std::array kBuiltins{
    Builtin{"ATTRIB", runAttrib},   Builtin{"CD", runCd},         Builtin{"CHDIR", runCd},
    Builtin{"CLS", runCls},         Builtin{"COPY", runCopy},     Builtin{"DEL", runErase},
    Builtin{"DELTREE", runDeltree}, Builtin{"DIR", runDir},       Builtin{"ECHO", runEcho},
    Builtin{"ERASE", runErase},     Builtin{"MD", runMd},         Builtin{"MKDIR", runMd},
    Builtin{"PATH", runPath},       Builtin{"PAUSE", runPause},   Builtin{"RD", runRd},
    Builtin{"REM", runRem},         Builtin{"REN", runRename},    Builtin{"RENAME", runRename},
    Builtin{"RMDIR", runRd},        Builtin{"SET", runSet},       Builtin{"SYS", runSys},
    Builtin{"TYPE", runType},       Builtin{"VER", runVer},
};
static_assert(std::ranges::is_sorted(kBuiltins, {}, &Builtin::name));

constexpr std::array<std::string_view, 7> kFlowCommands{"CALL", "EXIT",     "GOTO", "IF",
                                                        "LH",   "LOADHIGH", "SHIFT"};
static_assert(std::ranges::is_sorted(kFlowCommands));

}  // namespace

const Builtin* findBuiltin(std::string_view name) {
  if (name.size() > 8) return nullptr;
  const std::string key = dos::upperCase(name);
  auto it = std::ranges::lower_bound(kBuiltins, std::string_view(key), {}, &Builtin::name);
  return it != kBuiltins.end() && it->name == key ? &*it : nullptr;
}

bool isFlowCommand(std::string_view name) {
  if (name.size() > 8) return false;
  return std::ranges::binary_search(kFlowCommands, std::string_view(dos::upperCase(name)));
}

bool isInternal(std::string_view name) { return findBuiltin(name) || isFlowCommand(name); }

}  // namespace fenru::shell
