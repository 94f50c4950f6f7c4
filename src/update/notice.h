#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "frame/program.h"

namespace fenru {

// A screen of the update's own: the message in light red on row 10, centred; detail lines in
// light grey from row 12; "Press any key" below them; then one key.
void showNotice(Program& prog, std::string_view message, const std::vector<std::string>& details);

// Row 25, below the downloader's output (which keeps to rows 1 to 24): that Esc stops it. The
// cursor and colours stay as they were.
void showStopHint(Console& console);

// The XIR.SET entries that were not used, listed from firstRow down to row 23 at most.
void showSkippedEntries(Program& prog, const std::vector<std::string>& skipped, int firstRow);

}  // namespace fenru
