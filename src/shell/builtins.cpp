/*
 * Holds the table that maps command names to their handlers and to the contract their arguments
 * must meet. Lookup is a binary search over upper-case names, so the order of the table matters
 * and is checked at compile time. Ordinary commands carry a plain function, those that steer the
 * interpreter a member function of it.
 */
#include "shell/builtins.h"

#include <algorithm>
#include <array>

#include "dos/drive_map.h"
#include "shell/commands.h"

namespace fenru::shell {

namespace {

using enum Contract::Switches;

// For commands that read their tail themselves: ECHO needs its text as typed, and SET and PATH
// give '=' a meaning of their own.
constexpr Contract kRaw{.raw = true};
constexpr Contract kAttrib{.switches = {"+R", "-R", "+A", "-A", "+S", "-S", "+H", "-H", "/S"},
                           .signSwitches = true};
// No least count is set, as CD without a name prints the current folder.
constexpr Contract kCd{.kind = AsNames, .most = 1};
constexpr Contract kCopy{.switches = {"/A", "/B", "/Y", "/-Y", "/V"}, .least = 1, .most = 2,
                         .namesExtra = true, .plusJoins = true};
constexpr Contract kDeltree{.switches = {"/Y"}, .least = 1};
constexpr Contract kDir{.switches = {"/W", "/B", "/P"}, .most = 1, .namesExtra = true};
constexpr Contract kErase{.switches = {"/P"}, .least = 1, .most = 1, .switchesFirst = true};
constexpr Contract kMd{.kind = Ignored, .least = 1, .most = 1, .namesExtra = true};
constexpr Contract kRd{.kind = Ignored, .least = 1};
constexpr Contract kRename{.least = 2, .most = 2, .switchesFirst = true, .namesExtra = true};
constexpr Contract kSys{.kind = AsNames, .least = 1, .most = 1, .namesExtra = true};
// The lower bound of 1 is what lets runType use its first name unchecked.
constexpr Contract kType{.kind = AsNames, .least = 1, .most = 1};

// Leaves run null and fills flow, so the caller must see which of the two is set before calling.
constexpr Builtin flow(std::string_view name, Builtin::FlowHandler f) {
  return {name, kRaw, nullptr, f};
}

// Keep the names sorted when adding one. Synonyms such as MD and MKDIR are separate entries that
// share a handler and a contract.
constexpr std::array kBuiltins{
    Builtin{"ATTRIB", kAttrib, runAttrib},  flow("CALL", &Interpreter::runCall),
    Builtin{"CD", kCd, runCd},              Builtin{"CHDIR", kCd, runCd},
    Builtin{"CLS", kRaw, runCls},           Builtin{"COPY", kCopy, runCopy},
    Builtin{"DEL", kErase, runErase},       Builtin{"DELTREE", kDeltree, runDeltree},
    Builtin{"DIR", kDir, runDir},           Builtin{"ECHO", kRaw, runEcho},
    Builtin{"ERASE", kErase, runErase},     flow("EXIT", &Interpreter::runExit),
    flow("GOTO", &Interpreter::runGoto),    flow("IF", &Interpreter::runIf),
    flow("LH", &Interpreter::runLoadHigh),  flow("LOADHIGH", &Interpreter::runLoadHigh),
    Builtin{"MD", kMd, runMd},              Builtin{"MKDIR", kMd, runMd},
    Builtin{"PATH", kRaw, runPath},         Builtin{"PAUSE", kRaw, runPause},
    Builtin{"RD", kRd, runRd},              Builtin{"REM", kRaw, runRem},
    Builtin{"REN", kRename, runRename},     Builtin{"RENAME", kRename, runRename},
    Builtin{"RMDIR", kRd, runRd},           Builtin{"SET", kRaw, runSet},
    flow("SHIFT", &Interpreter::runShift),  Builtin{"SYS", kSys, runSys},
    Builtin{"TYPE", kType, runType},        Builtin{"VER", kRaw, runVer},
};
// An entry out of order stops the build here; otherwise the binary search could miss commands that
// are in the table.
static_assert(std::ranges::is_sorted(kBuiltins, {}, &Builtin::name));
static_assert(std::ranges::all_of(kBuiltins, [](const Builtin& b) {
  return b.contract.least <= b.contract.most;
}));

}  // namespace

const Builtin* findBuiltin(std::string_view name) {
  // The longest name, LOADHIGH, has 8 letters, so a longer word can be turned away before it is
  // copied. Raise this limit if a longer name is added.
  if (name.size() > 8) return nullptr;
  const std::string key = dos::upperCase(name);
  auto it = std::ranges::lower_bound(kBuiltins, std::string_view(key), {}, &Builtin::name);
  // lower_bound gives the first name not less than the key, which may be another command, hence
  // the comparison. The pointer refers to the static table and stays valid.
  return it != kBuiltins.end() && it->name == key ? &*it : nullptr;
}

bool isInternal(std::string_view name) { return findBuiltin(name) != nullptr; }

}  // namespace fenru::shell
