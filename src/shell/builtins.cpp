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
    Builtin{"SYS", {.kind = Sw::AsNames, .least = 1, .most = 1, .namesExtra = true}, runSys},
    Builtin{"TYPE", {.kind = Sw::AsNames, .least = 1, .most = 1}, runType},
    Builtin{"VER", kRaw, runVer},
};
static_assert(std::ranges::is_sorted(kBuiltins, {}, &Builtin::name));
static_assert(std::ranges::all_of(kBuiltins, [](const Builtin& b) { return b.contract.least <= b.contract.most; }));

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
