#include "console/console.h"

#include <algorithm>

#include "console/cp437.h"

namespace fenru {

void Console::setColour(int fg, int bg) {
  fenru::setColour(screen_, fg, bg);
  ++drawCount_;
}

void Console::moveCursor(int row, int col) {
  fenru::moveCursor(screen_, row, col);
  ++drawCount_;
}

void Console::clearScreen() {
  fenru::clearScreen(screen_);
  ++drawCount_;
}

void Console::printText(std::string_view text) {
  fenru::printText(screen_, text);
  ++drawCount_;
}

void Console::printLine(std::string_view text) {
  fenru::printLine(screen_, text);
  ++drawCount_;
}

void Console::printNumber(double n) {
  fenru::printNumber(screen_, n);
  ++drawCount_;
}

std::string Console::readKey() {
  display_.present(screen_, false);
  return keys_.readKey(kKeyWaitMs);
}

void Console::waitForAnyKey() {
  while (readKey().empty()) {
  }
}

std::string Console::readLine() {
  std::string line;
  for (;;) {
    display_.present(screen_, true);
    const std::string key = keys_.readKey(kKeyWaitMs);
    if (key.size() != 1) continue;  // nothing, or an extended key
    const auto ch = static_cast<std::uint8_t>(key[0]);
    if (ch == '\r') break;
    if (ch == '\b') {
      if (line.empty()) continue;
      line.pop_back();
      // Every typed character left the cursor in column 2-81, so the last one sits just left
      // of it; once back in column 1, the one before stands at the end of the row above.
      --screen_.col;
      screen_.at(screen_.row, screen_.col) = Cell{' ', screen_.fg, screen_.bg};
      if (screen_.col == 1 && !line.empty() && screen_.row > 1) {
        --screen_.row;
        screen_.col = Screen::kCols + 1;
      }
      ++drawCount_;
      continue;
    }
    if (ch < 0x20) continue;  // Esc, Tab and other control keys do not edit
    if (line.size() >= kMaxLine) {
      display_.beep();
      continue;
    }
    line += key;
    fenru::printText(screen_, key);
    ++drawCount_;
  }
  fenru::lineEnd(screen_);
  ++drawCount_;
  display_.present(screen_, false);
  return line;
}

void Console::beep() { display_.beep(); }

void Console::endProgram() {
  setColour(15, 0);
  moveCursor(1, 1);
  present();
}

void Console::present() { display_.present(screen_, false); }

// The teletype writer: what a child writes to its terminal, into the model. It knows the few
// sequences that clear and position and skips every other one whole.
namespace {
enum TtyState { kGround, kEsc, kCsi, kOsc, kOscEsc };
constexpr std::size_t kMaxParams = 32;  // a longer CSI is garbage; it is still skipped whole
}  // namespace

void Console::feedChildOutput(std::string_view bytes) {
  for (char c : bytes) teletypeByte(static_cast<std::uint8_t>(c));
  ++drawCount_;
}

void Console::endChildOutput() {
  if (tty_.need > 0) {
    for (char c : tty_.partial) fenru::printText(screen_, std::string_view(&c, 1));
    ++drawCount_;
  }
  tty_ = TeletypeState{};
}

void Console::teletypeByte(std::uint8_t b) {
  auto& t = tty_;
  switch (t.state) {
    case kEsc:
      if (b == '[') {
        t.state = kCsi;
        t.params.clear();
      } else if (b == ']') {
        t.state = kOsc;
      } else if (b < 0x20 || b > 0x2f) {
        t.state = kGround;  // final byte of a two-byte sequence; intermediates keep waiting
      }
      return;
    case kCsi:
      if (b >= 0x40 && b <= 0x7e) {
        t.state = kGround;
        teletypeCsi(static_cast<char>(b));
      } else if (t.params.size() < kMaxParams) {
        t.params += static_cast<char>(b);
      }
      return;
    case kOsc:
      t.state = b == 7 ? kGround : b == 0x1b ? kOscEsc : kOsc;
      return;
    case kOscEsc:
      t.state = kGround;
      return;
    default:
      break;
  }

  if (t.need > 0) {
    if ((b & 0xC0) == 0x80) {
      t.code = (t.code << 6) | (b & 0x3F);
      t.partial += static_cast<char>(b);
      if (--t.need == 0) {
        const int ch = unicodeToCp437(t.code);
        const char shown = static_cast<char>(ch < 0 ? '?' : ch);
        fenru::printText(screen_, std::string_view(&shown, 1));
      }
      return;
    }
    // Not UTF-8 after all: most likely code page 437 text, so show the bytes as they are.
    t.need = 0;
    for (char c : t.partial) fenru::printText(screen_, std::string_view(&c, 1));
  }

  if (b >= 0x20 && b < 0x7f) {
    const char ch = static_cast<char>(b);
    fenru::printText(screen_, std::string_view(&ch, 1));
    return;
  }
  if (b >= 0xC2 && b <= 0xF4) {
    t.need = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    t.code = b & (0x3F >> t.need);
    t.partial.assign(1, static_cast<char>(b));
    return;
  }
  if (b >= 0x80) {
    const char ch = static_cast<char>(b);
    fenru::printText(screen_, std::string_view(&ch, 1));
    return;
  }
  auto& s = screen_;
  switch (b) {
    case 0x1b: t.state = kEsc; break;
    case '\r': s.col = 1; break;
    case '\n': fenru::lineEnd(s); break;
    case '\b':
      if (s.col > 1) --s.col;
      break;
    case '\t':
      if (s.col <= Screen::kCols) s.col = std::min(Screen::kCols, (s.col - 1) / 8 * 8 + 9);
      break;
    case 0x07: display_.beep(); break;
    default: break;  // other control bytes show nothing
  }
}

void Console::teletypeCsi(char final) {
  auto& s = screen_;
  const std::string& p = tty_.params;
  if (!p.empty() && (p[0] < '0' || p[0] > ';')) return;  // private (ESC[?25h) or unknown
  int args[2] = {0, 0};
  int n = 0;
  for (char c : p) {
    if (c == ';') {
      if (++n >= 2) break;
    } else if (c >= '0' && c <= '9') {
      args[n] = std::min(args[n] * 10 + (c - '0'), 9999);
    }
  }
  const Cell blank{' ', s.fg, s.bg};
  auto eraseCells = [&](int fromRow, int fromCol, int toRow, int toCol) {
    for (int r = fromRow; r <= toRow; ++r)
      for (int c = (r == fromRow ? fromCol : 1); c <= (r == toRow ? toCol : Screen::kCols); ++c)
        s.at(r, c) = blank;
  };
  const int col = std::min(s.col, Screen::kCols);
  // The child's terminal is the 24-row scroll area; row 25 stays the program's.
  constexpr int kLastRow = 24;
  switch (final) {
    case 'H':
    case 'f':
      s.row = std::clamp(args[0], 1, kLastRow);
      s.col = std::clamp(args[1], 1, Screen::kCols);
      break;
    case 'J':
      if (args[0] == 2) {
        fenru::clearScreen(s);  // the whole screen, and home, as the DOS console's CLS does
      } else if (args[0] == 1) {
        eraseCells(1, 1, s.row, col);
      } else if (s.row <= kLastRow) {
        eraseCells(s.row, col, kLastRow, Screen::kCols);
      }
      break;
    case 'K':
      if (args[0] == 2) eraseCells(s.row, 1, s.row, Screen::kCols);
      else if (args[0] == 1) eraseCells(s.row, 1, s.row, col);
      else eraseCells(s.row, col, s.row, Screen::kCols);
      break;
    default:
      break;
  }
}

}  // namespace fenru
