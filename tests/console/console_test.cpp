/*
 * Drives a Console with scripted keys and a display that counts presents and beeps instead of
 * showing anything. A test pushes its keys first, then calls the console, and reads the outcome
 * from the returned text, the screen's cells and cursor, and those counts. Rows and columns count
 * from 1.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include <string>

#include "console/scripted_keys.h"

namespace fenru {
namespace {

// The order of the members matters: they are built from top to bottom, and console is given the
// other two.
struct Rig {
  ScriptedKeys keys;
  NullDisplay display;
  Console console{keys, display};
};

TEST(ConsoleKeys, ReadKeyPresentsAndDrawsNothing) {
  Rig rig;
  rig.keys.push("");
  rig.keys.push("s");
  const long draws = rig.console.drawCount();
  EXPECT_EQ(rig.console.readKey(), "");
  EXPECT_EQ(rig.console.readKey(), "s");
  EXPECT_EQ(rig.console.drawCount(), draws);
  EXPECT_EQ(rig.display.presents, 2);
}

TEST(ConsoleKeys, WaitForAnyKeyTakesAnExtendedKeyWhole) {
  Rig rig;
  for (const auto& k : {std::string(), std::string(), keys::kDown, std::string("x")})
    rig.keys.push(k);
  // The empty reads are passed over and kDown ends the wait. Were only part of it taken, the next
  // read would bring the rest instead of "x".
  rig.console.waitForAnyKey();
  EXPECT_EQ(rig.console.readKey(), "x");
}

TEST(ConsoleKeys, ExhaustedScriptThrowsInsteadOfHanging) {
  Rig rig;
  EXPECT_THROW(rig.console.waitForAnyKey(), KeysExhausted);
}

struct LineCase {
  const char* name;
  std::vector<std::string> keys;
  std::string result;
  std::string shown;  // row 10 from column 5
};

TEST(ConsoleReadLine, Editing) {
  const LineCase cases[] = {
      {"plain", {"A", ":", "\\", "x", "\r"}, "A:\\x", "A:\\x"},
      {"empty", {"\r"}, "", ""},
      {"backspace edits text and screen", {"a", "b", "\b", "c", "\r"}, "ac", "ac"},
      {"backspace on empty does nothing", {"\b", "\b", "q", "\r"}, "q", "q"},
      {"extended and control keys ignored",
       {keys::kUp, "\x1b", "\t", "", "z", keys::kF1, "\r"}, "z", "z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    for (const auto& k : c.keys) rig.keys.push(k);
    rig.console.setColour(15, 4);
    rig.console.moveCursor(10, 5);
    EXPECT_EQ(rig.console.readLine(), c.result);
    const std::string row = rowText(rig.console.screen(), 10);
    // Column 5 is index 4 in the row text. The one cell more must be blank, which proves that a
    // backspace also wiped the screen: for "ac" the row must read "ac ".
    EXPECT_EQ(row.substr(4, c.shown.size() + 1), c.shown + " ");
    EXPECT_EQ(rig.console.screen().row, 11);
    EXPECT_EQ(rig.console.screen().col, 1);
    for (std::size_t i = 0; i < c.shown.size(); ++i)
      EXPECT_EQ(rig.console.screen().at(10, 5 + static_cast<int>(i)), (Cell{
          static_cast<std::uint8_t>(c.shown[i]), 15, 4}));
  }
}

TEST(ConsoleReadLine, LongLineWrapsAndBackspacesAcrossTheRowEnd) {
  Rig rig;
  const std::string first(79, 'a');  // fills row 24 from column 2
  for (char ch : first) rig.keys.push(std::string(1, ch));
  // Three backspaces against two letters: they take "c", "b" and the last "a", leaving 78 before
  // "d" and "e" are added.
  for (const char* k : {"b", "c", "\b", "\b", "\b", "d", "e", "\r"}) rig.keys.push(k);
  rig.console.moveCursor(24, 2);
  EXPECT_EQ(rig.console.readLine(), std::string(78, 'a') + "de");
  const Screen& s = rig.console.screen();
  // "b" wrapped and scrolled; the backspaces went back to the end of the row above, where "d"
  // took the last "a"'s place; Enter scrolled once more.
  EXPECT_EQ(rowText(s, 22).substr(1), std::string(78, 'a') + "d");
  // The blank after "e" shows that the "c" once typed there was wiped.
  EXPECT_EQ(rowText(s, 23).substr(0, 2), "e ");
  EXPECT_EQ(s.row, 24);
  EXPECT_EQ(s.col, 1);
}

TEST(ConsoleReadLine, StopsAtTheLongestLineAndBeeps) {
  Rig rig;
  // Three keys more than fit: each is dropped with one beep, and Enter still ends the full line.
  for (std::size_t i = 0; i < Console::kMaxLine + 3; ++i) rig.keys.push("w");
  rig.keys.push("\r");
  rig.console.moveCursor(1, 1);
  EXPECT_EQ(rig.console.readLine(), std::string(Console::kMaxLine, 'w'));
  EXPECT_EQ(rig.display.beeps, 3);
}

TEST(ConsoleEnd, EndProgramKeepsTheScreen) {
  Rig rig;
  rig.console.moveCursor(12, 30);
  rig.console.printText("Goodbye");
  // A copy, so the check below compares against the screen as it was before the end. Only the
  // cells stay; cursor and colours go back to row 1, column 1 and 15 on 0.
  const auto cells = rig.console.screen().cells;
  rig.console.endProgram();
  const Screen& s = rig.console.screen();
  EXPECT_EQ(s.cells, cells);
  EXPECT_EQ(s.row, 1);
  EXPECT_EQ(s.col, 1);
  EXPECT_EQ(s.fg, 15);
  EXPECT_EQ(s.bg, 0);
  EXPECT_GE(rig.display.presents, 1);
}

TEST(ConsoleEnd, BeepShowsNothing) {
  Rig rig;
  const Screen before = rig.console.screen();
  rig.console.beep();
  EXPECT_EQ(rig.console.screen(), before);
  EXPECT_EQ(rig.display.beeps, 1);
}

}  // namespace
}  // namespace fenru
