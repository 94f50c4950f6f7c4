#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/colours.h"
#include "console/console.h"

namespace fenru {

// The words screens are drawn with: placed texts, the double-line box, a notice, one key.

// One text of a screen, drawn in table order: moved to (row, col) unless row is 0 (then it
// continues at the cursor), in fg on bg, with or without a line end.
struct Text {
  int row = 0, col = 1;
  std::string_view text;
  int fg = kWhite, bg = kBlack;
  bool lineEnd = true;
};

void draw(Console& console, const Text& text);
void draw(Console& console, std::span<const Text> texts);

// The double-line box from (top, left) to (bottom, right) in the current colours: each
// left-edge character with a line end, the rest without, corners first, then the sides
// top to bottom, then the top and bottom edges left to right.
void drawDoubleBox(Console& console, int top, int left, int bottom, int right);

// The column that centres a text of that length on the 80-column screen (1 when it is wider).
int centredColumn(std::size_t length);

// A screen with one message: the message centred on its row (or from messageCol), detail
// lines centred below it, a key prompt, then one key. The screen is cleared in clearFg on black first.
struct Notice {
  std::string_view message;
  std::vector<std::string> details;
  int row = 10;                       // the message's row; details start two rows below
  int messageFg = kLightRed;
  int detailFg = kLightGrey;
  std::string_view prompt = "  Press any key";
  int promptCol = 28;                 // the prompt follows the details after a blank row
  int promptFg = kLightCyan;
  int clearFg = kWhite;
  int messageCol = 0;                 // 0: centred; else the message's column as it stands
};
void showNotice(Console& console, const Notice& notice);

// Polls until a key arrives and returns it whole.
std::string waitForKey(Console& console);

// Clears the screen in fg on bg, which stay the current colours.
void clearScreen(Console& console, int fg, int bg = kBlack);

// Waits until a key's first code is Enter or Esc, dropping every other key; true for Enter.
bool waitForEnterOrEsc(Console& console);

// A screen for commands to run on: cleared in white on black, the heading in light cyan from
// the top-left corner, then white on black again for what the commands print below it.
void beginCommandScreen(Console& console, std::string_view heading);

}  // namespace fenru
