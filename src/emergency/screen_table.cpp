/*
 * Draws a table of texts in order and polls for a key, both through the given console.
 */
#include "emergency/screen_table.h"

namespace fenru {

void drawTexts(Console& console, std::span<const ScreenText> texts) {
  for (const ScreenText& t : texts) {
    if (t.row != 0) console.moveCursor(t.row, t.col);
    console.setColour(t.fg, t.bg);
    if (t.lineEnd)
      console.printLine(t.text);
    else
      console.printText(t.text);
  }
}

std::string pollKey(Console& console) {
  for (;;) {
    std::string key = console.readKey();
    // An empty string means no key has arrived yet.
    if (!key.empty()) return key;
  }
}

}  // namespace fenru
