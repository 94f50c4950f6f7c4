/*
 * Compares the wanted screen with a remembered copy cell by cell and returns the escape sequences
 * and glyphs that make up the difference. Cursor position, colours and visibility are tracked too,
 * so redundant sequences are left out. The copy is updated while the bytes are built, so each
 * result must reach the terminal, in order, or invalidate must be called.
 */
#include "console/painter.h"

#include "console/cp437.h"

namespace fenru {

namespace {

constexpr int kAnsiOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void appendNumber(std::string& out, int n) {
  char digits[12];
  int len = 0;
  // Runs at least once so that 0 yields a digit; n must not be negative.
  do {
    digits[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (len > 0) out += digits[--len];
}

void appendMove(std::string& out, int row, int col) {
  out += "\x1b[";
  appendNumber(out, row);
  out += ';';
  appendNumber(out, col);
  out += 'H';
}

}  // namespace

// Bit 3 selects the bright range: colour 12 gives 90 + kAnsiOrder[4] = 91.
int Painter::foregroundSgr(int c) { return (c & 8 ? 90 : 30) + kAnsiOrder[c & 7]; }
// Bit 3 is dropped here, so backgrounds 1 and 9 both give 44.
int Painter::backgroundSgr(int c) { return 40 + kAnsiOrder[c & 7]; }

std::string Painter::paint(const Screen& s, bool cursorVisible) {
  std::string out;
  const bool full = !valid_;
  if (full) {
    // Autowrap off, so writing the last column never moves or scrolls anything.
    out += "\x1b[0m\x1b[?7l\x1b[?25l\x1b[2J";
    // No cell colour equals -1, so the first painted cell sends its colours.
    fg_ = bg_ = -1;
    cursorShown_ = false;
    out.reserve(2600);
  }
  int curRow = 0, curCol = 0;  // where the terminal's cursor stands; 0 unknown
  for (int r = 1; r <= Screen::kRows; ++r) {
    for (int c = 1; c <= Screen::kCols; ++c) {
      const Cell& cell = s.at(r, c);
      Cell& old = shown_.at(r, c);
      if (!full && cell == old) continue;
      if (cursorShown_) {
        out += "\x1b[?25l";  // no flicker of a moving cursor while painting
        cursorShown_ = false;
      }
      if (r != curRow || c != curCol) appendMove(out, r, c);
      if (cell.fg != fg_ || cell.bg != bg_) {
        out += "\x1b[";
        appendNumber(out, foregroundSgr(cell.fg));
        out += ';';
        appendNumber(out, backgroundSgr(cell.bg));
        out += 'm';
        fg_ = cell.fg;
        bg_ = cell.bg;
      }
      appendUtf8(out, cp437ToUnicode(cell.ch));
      old = cell;
      curRow = r;
      curCol = c < Screen::kCols ? c + 1 : 0;  // at the row's end it stays put: unknown
    }
  }
  valid_ = true;
  if (cursorVisible) {
    const int col = s.col > Screen::kCols ? Screen::kCols : s.col;
    // Painting any cell hid the cursor, so a cursor still shown has not moved since the last
    // paint.
    if (!cursorShown_ || s.row != shown_.row || col != shown_.col) appendMove(out, s.row, col);
    if (!cursorShown_) out += "\x1b[?25h";
    cursorShown_ = true;
    shown_.row = s.row;
    shown_.col = col;
  } else if (cursorShown_) {
    out += "\x1b[?25l";
    cursorShown_ = false;
  }
  return out;
}

}  // namespace fenru
