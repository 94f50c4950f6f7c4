/*
 * Builds whole screens out of Console operations: placed texts, the box and the notice all end in
 * cursor moves, colour changes and prints. Colours set for one text stay current for whatever is
 * printed next. The drawing only changes the model; it reaches the display when a key is awaited,
 * because readKey presents the screen before polling.
 */
#include "console/drawing.h"

#include "console/keys.h"

namespace fenru {

namespace {

constexpr char kTopLeft = '\xC9', kTopRight = '\xBB', kBottomRight = '\xBC', kBottomLeft = '\xC8';
constexpr char kVertical = '\xBA', kHorizontal = '\xCD';

// Positions the cursor afresh for each character, so the line end after a left-edge character
// cannot displace the next one.
void put(Console& console, int row, int col, char c, bool lineEnd = false) {
  console.moveCursor(row, col);
  std::string_view one(&c, 1);
  if (lineEnd)
    console.printLine(one);
  else
    console.printText(one);
}

}  // namespace

void draw(Console& console, const Text& t) {
  if (t.row != 0) console.moveCursor(t.row, t.col);
  console.setColour(t.fg, t.bg);
  if (t.lineEnd)
    console.printLine(t.text);
  else
    console.printText(t.text);
}

void draw(Console& console, std::span<const Text> texts) {
  for (const Text& t : texts) draw(console, t);
}

void drawDoubleBox(Console& console, int top, int left, int bottom, int right) {
  put(console, top, left, kTopLeft, true);
  put(console, top, right, kTopRight);
  put(console, bottom, right, kBottomRight);
  put(console, bottom, left, kBottomLeft);
  for (int row = top + 1; row < bottom; ++row) {
    put(console, row, left, kVertical, true);
    put(console, row, right, kVertical);
  }
  for (int col = left + 1; col < right; ++col) {
    put(console, top, col, kHorizontal);
    put(console, bottom, col, kHorizontal);
  }
}

int centredColumn(std::size_t length) {
  constexpr std::size_t kWidth = Screen::kCols;
  // For 21 characters, (80 - 21) / 2 + 1 gives column 30. Testing the width first also keeps the
  // unsigned subtraction from wrapping.
  return length >= kWidth ? 1 : static_cast<int>((kWidth - length) / 2) + 1;
}

void showNotice(Console& console, const Notice& n) {
  clearScreen(console, n.clearFg);
  const int messageCol = n.messageCol != 0 ? n.messageCol : centredColumn(n.message.size());
  draw(console, Text{n.row, messageCol, n.message, n.messageFg});
  int row = n.row + 2;
  for (const std::string& line : n.details)
    draw(console, Text{row++, centredColumn(line.size()), line, n.detailFg});
  // With the message on row 10, two details take rows 12 and 13 and the prompt row 15; without
  // details the prompt takes row 12.
  if (!n.details.empty()) ++row;
  draw(console, Text{row, n.promptCol, n.prompt, n.promptFg});
  waitForKey(console);
}

std::string waitForKey(Console& console) {
  for (;;) {
    std::string key = console.readKey();
    if (!key.empty()) return key;
  }
}

void clearScreen(Console& console, int fg, int bg) {
  console.setColour(fg, bg);
  console.clearScreen();
}

bool waitForEnterOrEsc(Console& console) {
  for (;;) {
    const int code = firstCode(waitForKey(console));
    if (code == keycode::kEnter) return true;
    if (code == keycode::kEsc) return false;
  }
}

void beginCommandScreen(Console& console, std::string_view heading) {
  clearScreen(console, kWhite);
  // Row 0 skips the move, so this relies on the clear just above having homed the cursor.
  draw(console, Text{0, 1, heading, kLightCyan});
  console.setColour(kWhite, kBlack);
}

}  // namespace fenru
