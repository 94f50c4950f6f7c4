/*
 * Checks that the painter's bytes, played onto a model terminal, reproduce the screen they were
 * made from. The painter remembers its last paint, so a test must play every returned string, in
 * order, into the same FakeTerminal. play() decodes text and passes escape sequences to csi();
 * both work on the same grid, cursor and colours. expectShows() then compares that grid with the
 * Screen cell by cell.
 */
#include "console/painter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "console/cp437.h"

namespace fenru {
namespace {

// Plays painter output onto a grid, understanding exactly what a terminal would: cursor
// moves, SGR colours, clearing, cursor visibility and UTF-8 text, autowrap off. Anything else
// fails the test, so a stray byte in the painter's output shows up here.
struct FakeTerminal {
  struct Glyph {
    char32_t ch = ' ';
    int fg = -1, bg = -1;
    bool operator==(const Glyph&) const = default;
  };
  Glyph grid[25][80];
  // Row and column count from 1 as in the escape sequences, the grid from 0. Colour -1 is the
  // terminal's default, which equals no DOS colour, so glyphs sent before a colour is set cannot
  // match.
  int row = 1, col = 1, fg = -1, bg = -1;
  // Autowrap starts on, so the painter has to switch it off before its first glyph or play()
  // fails.
  bool cursorVisible = true, autowrap = true;

  // The table is indexed by the last SGR digit: 31 is red, which DOS numbers 4, and 94 is bright
  // blue, 4 giving 1 and then 1 + 8 = 9. Codes 100 to 107 give -1, so bright backgrounds fail in
  // csi().
  static int dosFromSgr(int n) {
    static constexpr int kDos[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    if (n >= 30 && n <= 37) return kDos[n - 30];
    if (n >= 90 && n <= 97) return kDos[n - 90] + 8;
    if (n >= 40 && n <= 47) return kDos[n - 40];
    return -1;
  }

  void play(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1b) {
        ASSERT_LT(i + 1, bytes.size());
        ASSERT_EQ(bytes[i + 1], '[');
        // Skip the parameters up to the final byte: for ESC[12;40H the scan stops at H and csi()
        // gets "12;40" and 'H'.
        std::size_t j = i + 2;
        while (j < bytes.size() && !(bytes[j] >= 0x40 && bytes[j] <= 0x7e)) ++j;
        ASSERT_LT(j, bytes.size());
        csi(bytes.substr(i + 2, j - i - 2), bytes[j]);
        i = j + 1;
        continue;
      }
      ASSERT_GE(b, 0x20) << "control byte " << int(b) << " in painter output";
      // The lead byte gives the length, and 0x7F >> len keeps its payload bits. For E2 95 94, len
      // is 3, the mask 0x0F, and the bits join to U+2554.
      const int len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
      char32_t c = len == 1 ? b : b & (0x7F >> len);
      for (int k = 1; k < len; ++k) c = (c << 6) | (bytes[i + k] & 0x3F);
      i += len;
      ASSERT_FALSE(autowrap) << "painting with autowrap on";
      grid[row - 1][col - 1] = Glyph{c, fg, bg};
      // With autowrap off the cursor stays in column 80, so one more glyph would overwrite that
      // column.
      if (col < 80) ++col;
    }
  }

  void csi(const std::string& p, char final) {
    if (final == 'H') {
      const auto semi = p.find(';');
      ASSERT_NE(semi, std::string::npos);
      row = std::stoi(p.substr(0, semi));
      col = std::stoi(p.substr(semi + 1));
      ASSERT_TRUE(row >= 1 && row <= 25 && col >= 1 && col <= 80);
    } else if (final == 'm') {
      if (p == "0") {
        fg = bg = -1;
        return;
      }
      const auto semi = p.find(';');
      ASSERT_NE(semi, std::string::npos);
      fg = dosFromSgr(std::stoi(p.substr(0, semi)));
      bg = dosFromSgr(std::stoi(p.substr(semi + 1)));
      ASSERT_TRUE(fg >= 0 && bg >= 0 && bg < 8) << p;
    } else if (final == 'J') {
      ASSERT_EQ(p, "2");
      // Clearing fills with the colours in force, so the painter must set them before it clears.
      for (auto& r : grid)
        for (auto& g : r) g = Glyph{' ', fg, bg};
    } else if (p == "?25" && (final == 'h' || final == 'l')) {
      cursorVisible = final == 'h';
    } else if (p == "?7" && (final == 'h' || final == 'l')) {
      autowrap = final == 'h';
    } else {
      FAIL() << "unexpected sequence ESC[" << p << final;
    }
  }

  void expectShows(const Screen& s) const {
    for (int r = 1; r <= 25; ++r)
      for (int c = 1; c <= 80; ++c) {
        const Cell& cell = s.at(r, c);
        // Colours are compared on blank cells too, so even an invisible foreground difference
        // fails.
        ASSERT_EQ(grid[r - 1][c - 1], (Glyph{cp437ToUnicode(cell.ch), cell.fg, cell.bg}))
            << "row " << r << " col " << c;
      }
  }
};

TEST(Painter, ColourNumbersSwapBlueRedAndCyanBrown) {
  // Indexed by DOS colour: 1 is 34, 4 is 31, and 8 to 15 add 60. A background is the foreground
  // code plus 10, so DOS 4 is 41.
  const int fg[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
  for (int c = 0; c < 16; ++c) {
    EXPECT_EQ(Painter::foregroundSgr(c), fg[c]) << c;
    EXPECT_EQ(Painter::backgroundSgr(c & 7), fg[c & 7] + 10) << c;
  }
}

TEST(Painter, FullPaintThenOnlyChanges) {
  Screen s;
  setColour(s, 15, 1);
  clearScreen(s);
  moveCursor(s, 1, 1);
  printText(s, "\xC9\xCD\xCD\xBB");
  moveCursor(s, 25, 77);
  printText(s, "\x01\x7f\xB0\xFF");  // the bottom-right cell too
  Painter painter;
  FakeTerminal term;
  const std::string full = painter.paint(s, false);
  term.play(full);
  term.expectShows(s);
  EXPECT_FALSE(term.cursorVisible);
  // The screen has 2000 cells, so this allows under four bytes a cell: a cursor move or colour
  // change for each would be far too long.
  EXPECT_LT(full.size(), 8000u);

  EXPECT_EQ(painter.paint(s, false), "");  // nothing changed: nothing sent

  moveCursor(s, 10, 40);
  setColour(s, 14, 4);
  printText(s, "X");
  const std::string diff = painter.paint(s, false);
  // One move (ESC[10;40H, 8 bytes), one colour pair (ESC[93;41m, 8 bytes) and the X make 17.
  EXPECT_LT(diff.size(), 20u);
  term.play(diff);
  term.expectShows(s);
}

TEST(Painter, RandomEditsRoundTrip) {
  // A fixed seed gives the same edits on every run, so a failing round can be repeated.
  std::mt19937 rng(7);
  Screen s;
  Painter painter;
  FakeTerminal term;
  for (int round = 0; round < 200; ++round) {
    const int edits = static_cast<int>(rng() % 40);
    for (int e = 0; e < edits; ++e) {
      setColour(s, static_cast<int>(rng() % 16), static_cast<int>(rng() % 16));
      moveCursor(s, static_cast<int>(rng() % 25) + 1, static_cast<int>(rng() % 80) + 1);
      std::string text(rng() % 12, ' ');
      for (char& c : text) c = static_cast<char>(rng() % 256);
      if (rng() % 30 == 0) clearScreen(s);
      // On row 25 the text is cut to the columns left: 6 characters from column 75. The row is
      // tested after the possible clear, which moves the cursor to row 1.
      if (s.row == 25) printText(s, text.substr(0, 81 - s.col)); else printText(s, text);
    }
    if (rng() % 50 == 0) painter.invalidate();
    const bool cursor = rng() % 3 == 0;
    term.play(painter.paint(s, cursor));
    ASSERT_NO_FATAL_FAILURE(term.expectShows(s)) << "round " << round;
    ASSERT_EQ(term.cursorVisible, cursor);
    if (cursor) {
      ASSERT_EQ(term.row, s.row);
      // A text that ends exactly at the edge leaves s.col at 81, a column the terminal does not
      // have.
      ASSERT_EQ(term.col, std::min(s.col, 80));
    }
  }
}

}  // namespace
}  // namespace fenru
