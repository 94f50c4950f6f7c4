/*
 * Draws the update's own messages on the console: a full notice, the Esc hint and the list of
 * unused XIR.SET entries.
 */
#include "update/notice.h"

#include "console/drawing.h"
#include "update/list_entry.h"

namespace fenru {

namespace {

constexpr int kMessageRow = 10;
constexpr int kLastListRow = 23;
constexpr int kWidth = 80;
constexpr int kIndent = 7;

constexpr int kHintRow = 25;
constexpr std::string_view kStopHint = "                        Esc stops the download";

}  // namespace

void showStopHint(Console& console) {
  Screen& s = console.screen();
  // Copied before draw, which changes the cursor and colours that are put back below.
  const int row = s.row, col = s.col, fg = s.fg, bg = s.bg;
  draw(console, Text{kHintRow, 1, kStopHint, kDarkGrey, kBlack, false});
  console.moveCursor(row, col);
  console.setColour(fg, bg);
}

void showNotice(Program& prog, std::string_view message, const std::vector<std::string>& details) {
  showNotice(prog.console, Notice{.message = message, .details = details, .row = kMessageRow});
}

void showSkippedEntries(Program& prog, const std::vector<std::string>& skipped, int firstRow) {
  if (skipped.empty()) return;
  Console& con = prog.console;
  const std::string heading =
      std::string(kIndent, ' ') + "Not used from XIR.SET (not a plain DOS file name):";
  draw(con, Text{firstRow, 1, heading, kLightRed});
  con.setColour(kLightGrey, kBlack);
  // With firstRow 20 this is 3, and the loop fills rows 21, 22 and 23.
  int rows = kLastListRow - firstRow;  // rows left below the heading
  for (std::size_t i = 0; i < skipped.size() && rows > 0; ++i, --rows) {
    con.moveCursor(kLastListRow - rows + 1, 1);
    std::size_t left = skipped.size() - i;
    // The last row goes to the count only if more than one entry is left: five entries in three
    // rows show two, then "... and 3 more".
    if (rows == 1 && left > 1) {
      con.printText(std::string(kIndent + 2, ' ') + "... and " + std::to_string(left) + " more");
      break;
    }
    con.printText(std::string(kIndent + 2, ' ') + printableEntry(skipped[i], kWidth - kIndent - 2));
  }
}

}  // namespace fenru
