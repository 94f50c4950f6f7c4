#pragma once

#include <span>
#include <string>
#include <string_view>

#include "console/console.h"

namespace fenru {

// One text of a screen, drawn in table order. Row 0 continues at the cursor.
struct ScreenText {
  int row = 0, col = 1;
  std::string_view text;
  int fg = 15, bg = 0;
  bool lineEnd = true;
};

void drawTexts(Console& console, std::span<const ScreenText> texts);

// Polls until a key arrives and returns it whole.
std::string pollKey(Console& console);
// The first character's code of a key ("" never reaches here); extended keys give 0.
inline int firstCode(const std::string& key) { return static_cast<unsigned char>(key[0]); }

}  // namespace fenru
