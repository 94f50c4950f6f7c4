/*
 * Feeds the console the bytes a child program would write and checks the screen they leave. The
 * console keeps unfinished escape sequences and characters from one feedChildOutput() call to the
 * next, so output may arrive cut at any byte. endChildOutput() tells it that no more will come.
 * Expected texts are in the PC character set, one byte for each cell.
 */
#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "console/scripted_keys.h"

namespace fenru {
namespace {

struct Rig {
  ScriptedKeys keys;
  NullDisplay display;
  Console console{keys, display};
  std::string row(int r) const { return rowText(console.screen(), r); }
};

std::string trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

struct TtyCase {
  const char* name;
  std::string bytes;
  std::string row3;  // row 3, trailing blanks cut; the feed starts at row 3, column 5
  int endRow, endCol;
};

TEST(Teletype, ControlsAndSequences) {
  // Starting at column 5, a tab goes to the stop at column 9, so T lands there and the cursor ends
  // at 10. A title may end in BEL or in ESC and a backslash. In ESC(BK the B belongs to the
  // sequence and the K is text. The euro sign has no place in the PC set and becomes '?'.
  const TtyCase cases[] = {
      {"text at the cursor", "abc", "    abc", 3, 8},
      {"CR redraws the line", "\r50%\r75%", "75%", 3, 4},
      {"CR LF", "one\r\ntwo", "    one", 4, 4},
      {"backspace then overwrite", "abc\bX", "    abX", 3, 8},
      {"backspace stops at column 1", "\r\b\bZ", "Z   ", 3, 2},
      {"tab to the next stop", "\tT", "        T", 3, 10},
      {"erase to line end", "abcdef\b\b\b\x1b[K", "    abc", 3, 8},
      {"erase whole line", "xyz\x1b[2K", "", 3, 8},
      {"cursor position", "\x1b[3;20HP", "    " + std::string(15, ' ') + "P", 3, 21},
      {"colour, title and mode sequences skipped",
       "\x1b[1;32mG\x1b]0;title\x07H\x1b]2;t\x1b\\I\x1b[?25lJ\x1b(BK\x1bML", "    GHIJKL", 3, 11},
      {"unknown CSI skipped whole", "\x1b[5;5;5;5;5;5;5;5;5;5;5;5;5;5;5;5;5;5;5;5;5;5qA", "    A",
       3, 6},
      {"UTF-8 mapped to the PC set", "\xE2\x80\x98q\xE2\x80\x99 \xC3\xA9\xE2\x95\x94\xE2\x82\xAC",
       "    'q' \x82\xC9?", 3, 12},
      {"bytes that are not UTF-8 shown as they are", "\x82\xC9\xCD", "    \x82\xC9\xCD", 3, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.console.moveCursor(3, 5);
    rig.console.feedChildOutput(c.bytes);
    // The last case ends in CD, which could still be the first byte of a two-byte character; only
    // the end of the output settles that it stands alone.
    rig.console.endChildOutput();
    EXPECT_EQ(trimmed(rig.row(3)), trimmed(c.row3));
    EXPECT_EQ(rig.console.screen().row, c.endRow);
    EXPECT_EQ(rig.console.screen().col, c.endCol);
  }
}

TEST(Teletype, SplitAnywhereGivesTheSameScreen) {
  const std::string out =
      "\x1b[2J\x1b[HHello \xE2\x80\x9Cq\xE2\x80\x9D\r\n\x1b]0;t\x07\x1b[1;31mred\x1b[0m\r\n"
      "\xE2\x95\x90\xE2\x95\x90 done\x1b[5;10H*\x1b[J";
  Rig whole;
  whole.console.feedChildOutput(out);
  // Both parts are never empty, and the cuts pass through every sequence and every multi-byte
  // character in the text.
  for (std::size_t cut = 1; cut < out.size(); ++cut) {
    Rig split;
    split.console.feedChildOutput(out.substr(0, cut));
    split.console.feedChildOutput(out.substr(cut));
    ASSERT_EQ(split.console.screen(), whole.console.screen()) << "cut at " << cut;
  }
  EXPECT_EQ(trimmed(whole.row(1)), "Hello \"q\"");
  EXPECT_EQ(trimmed(whole.row(3)), "\xCD\xCD done");
}

TEST(Teletype, ColoursWrapScrollAndBell) {
  Rig rig;
  rig.console.setColour(14, 1);
  rig.console.moveCursor(25, 1);
  rig.console.printText("status");
  rig.console.moveCursor(24, 75);
  // Unlike printText(), which would move all ten characters down, child output fills the row to
  // column 80 first.
  rig.console.feedChildOutput("0123456789\r\nnext\a");
  const Screen& s = rig.console.screen();
  // Deferred wrap: 75-80 on row 24, then a scroll for the rest and again for CR LF.
  EXPECT_EQ(trimmed(rig.row(22)).substr(74), "012345");
  EXPECT_EQ(trimmed(rig.row(23)), "6789");
  EXPECT_EQ(trimmed(rig.row(24)), "next");
  EXPECT_EQ(trimmed(rig.row(25)), "status");
  EXPECT_EQ(s.at(24, 1), (Cell{'n', 14, 1}));
  // The bell reaches the display as a beep and takes no cell, so row 24 reads just "next".
  EXPECT_EQ(rig.display.beeps, 1);
}

TEST(Teletype, EightyColumnsThenCrLfIsOneRow) {
  Rig rig;
  rig.console.moveCursor(1, 1);
  // The 80th character leaves the wrap waiting and the CR cancels it. Wrapping at once would leave
  // row 2 blank and put the x on row 3.
  rig.console.feedChildOutput(std::string(80, '=') + "\r\nx");
  EXPECT_EQ(rig.row(1), std::string(80, '='));
  EXPECT_EQ(rig.row(2)[0], 'x');
}

TEST(Teletype, ClearUsesCurrentColoursAndLeavesRow25ForPartialErase) {
  Rig rig;
  rig.console.moveCursor(25, 1);
  rig.console.printText("keep");
  rig.console.setColour(7, 2);
  rig.console.moveCursor(10, 1);
  // ESC[J clears from the cursor only as far as row 24. ESC[2J below clears row 25 as well and
  // moves the cursor to row 1.
  rig.console.feedChildOutput("\x1b[J");
  EXPECT_EQ(trimmed(rig.row(25)), "keep");
  EXPECT_EQ(rig.console.screen().at(24, 80), (Cell{' ', 7, 2}));
  rig.console.feedChildOutput("\x1b[2J");
  EXPECT_EQ(trimmed(rig.row(25)), "");
  EXPECT_EQ(rig.console.screen().at(25, 1), (Cell{' ', 7, 2}));
  EXPECT_EQ(rig.console.screen().row, 1);
}

}  // namespace
}  // namespace fenru
