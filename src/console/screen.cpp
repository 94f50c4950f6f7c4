/*
 * Writes text into a Screen value as a teletype would, at the cursor and in the current colours.
 * Text and formatted numbers pass through printText, which stores bytes one at a time with
 * putChar; wrapping and explicit line ends both go through lineEnd, where the scrolling happens.
 * Only the model changes here, nothing is drawn.
 */
#include "console/screen.h"

#include <cmath>
#include <cstdio>

namespace fenru {

namespace {

constexpr int kScrollRows = 24;  // row 25 never scrolls

void blankRow(Screen& s, int row) {
  for (int c = 1; c <= Screen::kCols; ++c) s.at(row, c) = Cell{' ', s.fg, s.bg};
}

void putChar(Screen& s, std::uint8_t ch) {
  // A full row leaves the cursor at column 81, so the wrap comes only with the next character.
  if (s.col > Screen::kCols) lineEnd(s);
  s.at(s.row, s.col) = Cell{ch, s.fg, s.bg};
  ++s.col;
}

}  // namespace

void setColour(Screen& s, int fg, int bg) {
  s.fg = static_cast<std::uint8_t>(fg & 15);
  s.bg = static_cast<std::uint8_t>(bg & 7);  // 8-15 show as the colour 8 lower
}

void moveCursor(Screen& s, int row, int col) {
  s.row = row < 1 ? 1 : row > Screen::kRows ? Screen::kRows : row;
  s.col = col < 1 ? 1 : col > Screen::kCols ? Screen::kCols : col;
}

void clearScreen(Screen& s) {
  for (auto& cell : s.cells) cell = Cell{' ', s.fg, s.bg};
  s.row = s.col = 1;
}

void printText(Screen& s, std::string_view text) {
  const int room = Screen::kCols + 1 - s.col;
  // A text too long for the rest of the row starts on a new one: at column 75 room is 6, so 7
  // bytes move down whole. From column 1 putChar splits it.
  if (s.col != 1 && static_cast<int>(text.size()) > room) lineEnd(s);
  for (char ch : text) putChar(s, static_cast<std::uint8_t>(ch));
}

void printLine(Screen& s, std::string_view text) {
  printText(s, text);
  lineEnd(s);
}

void lineEnd(Screen& s) {
  s.col = 1;
  if (s.row < kScrollRows) {
    ++s.row;
    return;
  }
  if (s.row > kScrollRows) return;  // row 25 is outside the scroll area: stay on it
  // Top to bottom, so each row is copied up before it is overwritten itself.
  for (int r = 1; r < kScrollRows; ++r)
    for (int c = 1; c <= Screen::kCols; ++c) s.at(r, c) = s.at(r + 1, c);
  blankRow(s, kScrollRows);
}

void printNumber(Screen& s, double n) { printText(s, numberForm(n)); }

std::string numberForm(double n) {
  // Single precision, as the program's numbers are; whole values print without a point.
  const float f = static_cast<float>(n);
  const char* sign = f < 0 ? "-" : " ";
  const float mag = std::fabs(f);
  char digits[32];
  // Whole values below 10 million keep all their digits; 1e7 itself goes to %.7G and becomes
  // 1E+07.
  if (mag == std::floor(mag) && mag < 1e7f) {
    std::snprintf(digits, sizeof digits, "%.0f", static_cast<double>(mag));
  } else {
    std::snprintf(digits, sizeof digits, "%.7G", static_cast<double>(mag));
  }
  std::string d = digits;
  if (d.size() > 1 && d[0] == '0' && d[1] == '.') d.erase(0, 1);  // ".5", as BASIC prints it
  return sign + d + " ";
}

std::string rowText(const Screen& s, int row) {
  std::string line(Screen::kCols, ' ');
  for (int c = 1; c <= Screen::kCols; ++c) line[c - 1] = static_cast<char>(s.at(row, c).ch);
  return line;
}

std::string toText(const Screen& s) {
  std::string text;
  text.reserve(Screen::kRows * (Screen::kCols + 1));
  for (int r = 1; r <= Screen::kRows; ++r) {
    if (r > 1) text += '\n';
    text += rowText(s, r);
  }
  return text;
}

}  // namespace fenru
