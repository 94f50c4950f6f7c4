#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace fenru {

// One character cell: a code page 437 byte and its colour pair.
struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t fg = 7;
  std::uint8_t bg = 0;  // 0-7; backgrounds 8-15 are stored 8 lower
  bool operator==(const Cell&) const = default;
};

// The 80 x 25 text screen as a plain value. Rows and columns are 1-based;
// col == 81 means the cursor stands past the end of its row (deferred wrap).
struct Screen {
  static constexpr int kRows = 25, kCols = 80;
  std::array<Cell, kRows * kCols> cells{};
  int row = 1, col = 1;
  std::uint8_t fg = 7, bg = 0;  // current colour pair (bg already 0-7)

  Cell& at(int r, int c) { return cells[(r - 1) * kCols + (c - 1)]; }
  const Cell& at(int r, int c) const { return cells[(r - 1) * kCols + (c - 1)]; }
  bool operator==(const Screen&) const = default;
};

// The console rules, as pure functions on the model.
void setColour(Screen& s, int fg, int bg);  // bg 8-15 kept as bg - 8
void moveCursor(Screen& s, int row, int col);
void clearScreen(Screen& s);
void printText(Screen& s, std::string_view text);   // CP437 bytes
void printLine(Screen& s, std::string_view text);
void lineEnd(Screen& s);                             // scrolls rows 1-24 on row 24
void printNumber(Screen& s, double n);
std::string numberForm(double n);                    // " 5 ", "-3 "

// 25 lines of the screen's characters (CP437 bytes as stored; trailing blanks kept), joined by '\n'.
std::string toText(const Screen& s);
// One row's characters, 1-based, without trailing blanks trimmed.
std::string rowText(const Screen& s, int row);

}  // namespace fenru
