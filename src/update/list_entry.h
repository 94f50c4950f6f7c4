#pragma once

#include <string>
#include <string_view>

namespace fenru {

// XIR.SET comes from the update server and each entry goes into a COPY command line, so only
// a plain DOS file name in the current folder is used: 8.3, no drive, no folder, no switch,
// no wildcard, no redirection or separator, no %, and no device name such as CON (a COPY from
// the console would wait for typed input).
bool isPlainListEntry(std::string_view entry);

// An entry as it can be shown on one screen row: control characters as '?', cut to width.
std::string printableEntry(std::string_view entry, std::size_t width);

}  // namespace fenru
