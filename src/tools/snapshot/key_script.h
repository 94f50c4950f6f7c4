#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dos/result.h"

namespace fenru {

// A key script as typed on a command line: each character is one key, and a name in braces is
// a special key ({Enter}, {Esc}, {Up}, {Down}, {Left}, {Right}, {PgUp}, {PgDn}, {Home}, {End},
// {Backspace}, {Tab}, {F1}-{F10}); "{{" is a lone "{". Names ignore case. Gives the keys in
// the DOS form readKey returns.
Result<std::vector<std::string>> parseKeyScript(std::string_view script);

}  // namespace fenru
