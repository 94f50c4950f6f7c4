/*
 * Keeps a grid of wanted cells that the chained setters fill, and checks a screen against it cell
 * by cell. Every setter reaches the grid through at(), so a position off the screen throws instead
 * of landing in a neighbouring row. Characters and colours are wanted separately: put marks a
 * character as given, while an empty optional leaves that colour unchecked.
 */
#include "support/golden_screen.h"

#include <sstream>
#include <stdexcept>

namespace fenru::testing {

namespace {

char printable(int ch) { return ch >= 0x20 && ch < 0x7f ? static_cast<char>(ch) : '#'; }

std::string colourText(const Colours& c) {
  std::string s;
  if (c.fg) s += "fg " + std::to_string(*c.fg);
  if (c.bg) s += std::string(s.empty() ? "" : " ") + "bg " + std::to_string(*c.bg);
  return s;
}

std::string trimmed(std::string s) {
  // For an empty or all-blank string the search gives npos, and npos + 1 wraps to 0, so the whole
  // string goes.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

}  // namespace

GoldenScreen::Want& GoldenScreen::at(int row, int col) {
  if (row < 1 || row > Screen::kRows || col < 1 || col > Screen::kCols)
    throw std::out_of_range("expected screen: no cell " + std::to_string(row) + "," +
                            std::to_string(col));
  // Positions count from 1 and cells lie row by row: on 80 columns, row 2, column 3 is index 1 *
  // 80 + 2 = 82.
  return cells_[static_cast<std::size_t>((row - 1) * Screen::kCols + (col - 1))];
}

GoldenScreen& GoldenScreen::text(int row, int col, std::string_view s, Colours c) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    Want& w = at(row, col + static_cast<int>(i));
    w.ch = s[i];
    w.put = true;
    if (c.fg) w.colours.fg = c.fg;
    if (c.bg) w.colours.bg = c.bg;
  }
  return *this;
}

GoldenScreen& GoldenScreen::rows(int first, const std::vector<std::string>& lines) {
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const int row = first + static_cast<int>(k);
    if (lines[k].size() > static_cast<std::size_t>(Screen::kCols))
      throw std::out_of_range("expected screen: row " + std::to_string(row) + " too long");
    // Blanks past the line's end count as put, so partial() checks them too.
    text(row, 1, std::string(Screen::kCols, ' '));
    text(row, 1, lines[k]);
  }
  return *this;
}

GoldenScreen& GoldenScreen::colour(int row, int col, Colours c) {
  return colours(row, col, col, c);
}

GoldenScreen& GoldenScreen::colours(int row, int fromCol, int toCol, Colours c) {
  for (int col = fromCol; col <= toCol; ++col) {
    Want& w = at(row, col);
    if (c.fg) w.colours.fg = c.fg;
    if (c.bg) w.colours.bg = c.bg;
  }
  return *this;
}

::testing::AssertionResult GoldenScreen::compare(const Screen& shown, bool whole) const {
  std::ostringstream diff;
  for (int r = 1; r <= Screen::kRows; ++r) {
    std::string want, got, marks, colourDiffs;
    for (int c = 1; c <= Screen::kCols; ++c) {
      const Want& w = cells_[static_cast<std::size_t>((r - 1) * Screen::kCols + (c - 1))];
      const Cell& s = shown.at(r, c);
      const bool checked = whole || w.put;
      want += checked ? printable(static_cast<unsigned char>(w.ch)) : '_';
      got += printable(s.ch);
      // The raw bytes are compared, so two different bytes that both print as '#' still get a
      // mark.
      marks += checked && static_cast<unsigned char>(w.ch) != s.ch ? '^' : ' ';
      // Colours count even where the character is unchecked, so colour() also works under
      // partial().
      if ((w.colours.fg && *w.colours.fg != s.fg) || (w.colours.bg && *w.colours.bg != s.bg))
        colourDiffs += "\n    column " + std::to_string(c) + ": want " + colourText(w.colours) +
                       ", got fg " + std::to_string(s.fg) + " bg " + std::to_string(s.bg);
    }
    if (trimmed(marks).empty() && colourDiffs.empty()) continue;
    diff << "\nrow " << r << "\n  want \"" << trimmed(want) << "\"\n  got  \"" << trimmed(got)
         << "\"";
    // Eight spaces match the width of the want and got labels with their opening quote.
    if (!trimmed(marks).empty()) diff << "\n        " << trimmed(marks);
    diff << colourDiffs;
  }
  if (diff.str().empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << (whole ? "the screen differs" : "parts of the screen differ")
         << " from the expected:" << diff.str();
}

}  // namespace fenru::testing
