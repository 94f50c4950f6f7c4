#include "shell/builtins.h"

#include <algorithm>
#include <array>

#include "dos/drive_map.h"
#include "shell/commands.h"

namespace fenru::shell {

namespace {

using Sw = Contract::Switches;
constexpr Contract kRaw{.raw = true};

constexpr std::array kBuiltins{
    Builtin{"ATTRIB",
            {.switches = {"+R", "-R", "+A", "-A", "+S", "-S", "+H", "-H", "/S"}, .signSwitches = true},
            runAttrib},
    Builtin{"CALL", kRaw, nullptr, &Interpreter::runCall},
    Builtin{"CD", {.kind = Sw::AsNames, .most = 1}, runCd},
    Builtin{"CHDIR", {.kind = Sw::AsNames, .most = 1}, runCd},
    Builtin{"CLS", kRaw, runCls},
    Builtin{"COPY",
            {.switches = {"/A", "/B", "/Y", "/-Y", "/V"}, .least = 1, .most = 2, .namesExtra = true,
             .plusJoins = true},
            runCopy},
    Builtin{"DEL", {.switches = {"/P"}, .least = 1, .most = 1, .switchesFirst = true}, runErase},
    Builtin{"DELTREE", {.switches = {"/Y"}, .least = 1}, runDeltree},
    Builtin{"DIR", {.switches = {"/W", "/B", "/P"}, .most = 1, .namesExtra = true}, runDir},
    Builtin{"ECHO", kRaw, runEcho},
    Builtin{"ERASE", {.switches = {"/P"}, .least = 1, .most = 1, .switchesFirst = true}, runErase},
    Builtin{"EXIT", kRaw, nullptr, &Interpreter::runExit},
    Builtin{"GOTO", kRaw, nullptr, &Interpreter::runGoto},
    Builtin{"IF", kRaw, nullptr, &Interpreter::runIf},
    Builtin{"LH", kRaw, nullptr, &Interpreter::runLoadHigh},
    Builtin{"LOADHIGH", kRaw, nullptr, &Interpreter::runLoadHigh},
    Builtin{"MD", {.kind = Sw::Ignored, .least = 1, .most = 1, .namesExtra = true}, runMd},
    Builtin{"MKDIR", {.kind = Sw::Ignored, .least = 1, .most = 1, .namesExtra = true}, runMd},
    Builtin{"PATH", kRaw, runPath},
    Builtin{"PAUSE", kRaw, runPause},
    Builtin{"RD", {.kind = Sw::Ignored, .least = 1}, runRd},
    Builtin{"REM", kRaw, runRem},
    Builtin{"REN", {.least = 2, .most = 2, .switchesFirst = true, .namesExtra = true}, runRename},
    Builtin{"RENAME", {.least = 2, .most = 2, .switchesFirst = true, .namesExtra = true}, runRename},
    Builtin{"RMDIR", {.kind = Sw::Ignored, .least = 1}, runRd},
    Builtin{"SET", kRaw, runSet},
    Builtin{"SHIFT", kRaw, nullptr, &Interpreter::runShift},
    Builtin{"SYS", {.kind = Sw::AsNames, .least = 1, .most = 1, .namesExtra = true}, runSys},
    Builtin{"TYPE", {.kind = Sw::AsNames, .least = 1, .most = 1}, runType},
    Builtin{"VER", kRaw, runVer},
};
static_assert(std::ranges::is_sorted(kBuiltins, {}, &Builtin::name));
static_assert(std::ranges::all_of(kBuiltins, [](const Builtin& b) {
  return (b.run == nullptr) != (b.flow == nullptr) && b.contract.least <= b.contract.most;
}));

}  // namespace

const Builtin* findBuiltin(std::string_view name) {
  if (name.size() > 8) return nullptr;
  const std::string key = dos::upperCase(name);
  auto it = std::ranges::lower_bound(kBuiltins, std::string_view(key), {}, &Builtin::name);
  return it != kBuiltins.end() && it->name == key ? &*it : nullptr;
}

bool isInternal(std::string_view name) { return findBuiltin(name) != nullptr; }

}  // namespace fenru::shell
