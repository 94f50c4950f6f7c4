/*
 * Pins down the rules of the 25 by 80 screen model, whose rows and columns count from 1. The tests
 * call free functions on a plain Screen value and read the result from its cells, its cursor or
 * its text form. Rows 1 to 24 scroll together while row 25 stays put, and new cells take the
 * colours current when they are written.
 */
#include "console/screen.h"

#include <gtest/gtest.h>

#include <string>

namespace fenru {
namespace {

std::string repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

struct WriteCase {
  const char* name;
  int row, col;
  std::string text;
  bool lineEnd;
  int textRow, textCol;  // where the text's first character lands
  int endRow, endCol;    // the cursor afterwards
};

TEST(ScreenWrite, TextPlacementAndCursor) {
  // A text that does not fit the rest of the row moves down whole: at column 75 six columns are
  // left, so ten characters start on row 6. At column 71 exactly ten are left, and the cursor
  // rests at 81 without wrapping. From column 1 moving cannot help, so 85 characters put 80 on row
  // 3 and 5 on row 4, ending at column 6.
  const WriteCase cases[] = {
      {"too long for the rest of the row moves first", 5, 75, "ABCDEFGHIJ", false, 6, 1, 6, 11},
      {"exact fit stays, cursor past the end", 5, 71, "ABCDEFGHIJ", false, 5, 71, 5, 81},
      {"80 with line end from column 1", 3, 1, repeat('x', 80), true, 3, 1, 4, 1},
      {"longer than 80 from column 1 continues below", 3, 1, repeat('y', 85), false, 3, 1, 4, 6},
      {"from column 1 never moves first", 7, 1, repeat('z', 10), false, 7, 1, 7, 11},
      {"past the end, one more character wraps", 2, 80, "AB", false, 3, 1, 3, 3},
      {"empty line end only moves down", 9, 40, "", true, 0, 0, 10, 1},
      {"row 25 without line end", 25, 1, repeat('q', 80), false, 25, 1, 25, 81},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    moveCursor(s, c.row, c.col);
    if (c.lineEnd) printLine(s, c.text); else printText(s, c.text);
    EXPECT_EQ(s.row, c.endRow);
    EXPECT_EQ(s.col, c.endCol);
    // An empty text has no first character, so its 0, 0 position must not reach at().
    if (c.text.empty()) continue;
    EXPECT_EQ(s.at(c.textRow, c.textCol).ch, static_cast<std::uint8_t>(c.text[0]));
    if (c.textCol > 1) {
      EXPECT_EQ(s.at(c.textRow, c.textCol - 1).ch, ' ');
    }
  }
}

// The cursor waits at column 81 after the tenth character. The line end uses up that waiting wrap,
// so the cursor goes to row 6 and not to row 7.
TEST(ScreenWrite, PrintLineAfterExactFitMovesOnlyOneRow) {
  Screen s;
  moveCursor(s, 5, 71);
  printLine(s, "ABCDEFGHIJ");
  EXPECT_EQ(rowText(s, 5).substr(70), "ABCDEFGHIJ");
  EXPECT_EQ(s.row, 6);
  EXPECT_EQ(s.col, 1);
}

TEST(ScreenScroll, LineEndOnRow24ScrollsOnlyRows1To24) {
  Screen s;
  for (int r = 1; r <= 25; ++r) {
    moveCursor(s, r, 1);
    printText(s, "row" + std::to_string(r));
  }
  // Set only after the rows are filled, so that the blank row scrolled in can be told from the old
  // ones by its colours.
  setColour(s, 14, 1);
  moveCursor(s, 24, 10);
  lineEnd(s);
  EXPECT_EQ(s.row, 24);
  EXPECT_EQ(s.col, 1);
  EXPECT_EQ(rowText(s, 1).substr(0, 4), "row2");
  EXPECT_EQ(rowText(s, 23).substr(0, 5), "row24");
  EXPECT_EQ(rowText(s, 24), repeat(' ', 80));
  EXPECT_EQ(s.at(24, 1), (Cell{' ', 14, 1}));  // the new row takes the current colours
  EXPECT_EQ(rowText(s, 25).substr(0, 5), "row25");
  EXPECT_EQ(s.at(25, 1).fg, 7);
}

TEST(ScreenScroll, TwentyFourLinesFromRow1ScrollOnce) {
  Screen s;
  for (int i = 1; i <= 24; ++i) printLine(s, "line" + std::to_string(i));
  // Only the 24th line end finds the cursor on row 24, so there is one scroll and just line1 is
  // lost.
  EXPECT_EQ(rowText(s, 1).substr(0, 5), "line2");
  EXPECT_EQ(rowText(s, 23).substr(0, 6), "line24");
  EXPECT_EQ(rowText(s, 24), repeat(' ', 80));
}

TEST(ScreenScroll, Row25NeverScrolls) {
  Screen s;
  moveCursor(s, 1, 1);
  printText(s, "top");
  moveCursor(s, 25, 1);
  printText(s, repeat('k', 80));
  lineEnd(s);  // the program never does this; it must still leave rows 1-24 alone
  EXPECT_EQ(rowText(s, 1).substr(0, 3), "top");
  EXPECT_EQ(s.row, 25);
  EXPECT_EQ(s.col, 1);
}

TEST(ScreenColour, BackgroundsAbove7ShowEightLower) {
  Screen s;
  setColour(s, 15, 9);
  clearScreen(s);
  // Background 9 is stored as 9 - 8 = 1, while foreground 15 keeps its full value.
  for (const Cell& c : s.cells) ASSERT_EQ(c, (Cell{' ', 15, 1}));
  EXPECT_EQ(s.row, 1);
  EXPECT_EQ(s.col, 1);
}

TEST(ScreenColour, PrintUsesCurrentPairAndSetColourDrawsNothing) {
  Screen s;
  const Screen before = s;
  setColour(s, 12, 4);
  EXPECT_EQ(s.cells, before.cells);
  printText(s, "A");
  EXPECT_EQ(s.at(1, 1), (Cell{'A', 12, 4}));
}

TEST(ScreenNumber, Forms) {
  // A number has a blank or a minus in front and a blank behind, and no zero before the point.
  // Negative zero gets no minus. Seven digits are written out; 1e7 would need eight and turns to
  // the E form.
  const std::pair<double, const char*> cases[] = {
      {5, " 5 "}, {17, " 17 "}, {-3, "-3 "}, {0, " 0 "}, {-0.0, " 0 "},
      {1999, " 1999 "}, {9999999, " 9999999 "}, {0.5, " .5 "}, {-2.25, "-2.25 "},
      {1e7, " 1E+07 "},
  };
  for (const auto& [n, form] : cases) EXPECT_EQ(numberForm(n), form) << n;
}

TEST(ScreenNumber, TrailingBlankCountsForTheFitRule) {
  Screen s;
  moveCursor(s, 2, 78);  // " 17 " needs four columns, only three are left
  printNumber(s, 17);
  EXPECT_EQ(rowText(s, 3).substr(0, 4), " 17 ");
  EXPECT_EQ(rowText(s, 2), repeat(' ', 80));
}

TEST(ScreenText, ToTextIs25FullRows) {
  Screen s;
  moveCursor(s, 25, 80);
  printText(s, "\xCD");
  const std::string text = toText(s);
  // 25 rows of 80 plus 24 separators make 2024. None follows the last row, so the last byte is the
  // bottom-right cell.
  EXPECT_EQ(text.size(), 25u * 81 - 1);
  EXPECT_EQ(text.back(), '\xCD');
}

}  // namespace
}  // namespace fenru
