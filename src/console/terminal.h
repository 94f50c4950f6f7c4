#pragma once

#include <chrono>
#include <deque>
#include <string>

#include "console/console.h"
#include "console/key_decoder.h"
#include "console/painter.h"

namespace fenru {

// The real terminal: keys from stdin, the screen model painted on stdout.
//
//   int main() {
//     fenru::Terminal terminal;                    // raw mode from here on
//     fenru::Console console(terminal, terminal);  // it is both the KeySource and the Display
//     ...                                          // screens draw and poll through console
//     console.present();                           // last, unless endProgram ended it
//   }                                              // ~Terminal: terminal restored
//
// Restoration also runs at exit() and on SIGINT, SIGTERM, SIGHUP, SIGQUIT and crash signals;
// those still end the process by the same signal. A terminal that goes away without a signal
// (the end of its input, or an input error, as when FENRU is not its session's leader) makes
// readKey and readChildInput throw TerminalGone; once the Terminal is gone, main calls
// endAsHangUp. The terminal then keeps the last screen,
// attributes reset, cursor visible at the model's cursor. Only one Terminal may exist at a time.
//
// Our own termios and ANSI writer rather than a curses library: the exact 16 colours without
// pair limits, no alternate screen (the last screen must stay after the program ends), and
// keys decoded to DOS form directly.
class Terminal : public KeySource, public Display {
 public:
  explicit Terminal(int inFd = 0, int outFd = 1);
  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  std::string readKey(int waitMs) override;
  std::string readChildInput(int waitMs) override;
  void unreadChildInput(const std::string& bytes) override;
  int pollFd() const override { return in_; }
  void present(const Screen& s, bool cursorVisible) override;
  void beep() override;

  static constexpr int kMinCols = Screen::kCols, kMinRows = Screen::kRows;

 private:
  // Raw mode for as long as it lives; it also arms the restoration on signals and at exit.
  class RawMode {
   public:
    RawMode(int inFd, int outFd);
    ~RawMode();
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;
  };

  bool waitReadable(int ms);
  void pump(int waitMs);  // read what waits into the decoder
  // Bytes waiting on the input, "" when none; throws TerminalGone at its end or on an error.
  std::string readInput();
  // Looks at the size again after a resize; true while the terminal is too small, when the
  // notice shows and typed keys are dropped.
  bool tooSmall();
  void write(const std::string& bytes);
  void noticeTooSmall(int cols, int rows);

  int in_, out_;
  RawMode raw_;
  KeyDecoder decoder_;
  std::deque<std::string> kept_;  // typed while a child ran, not its own: readKey's first keys
  Painter painter_;
  std::chrono::steady_clock::time_point lastTick_;
  bool sizeKnown_ = false;
  bool painted_ = false;
  int cols_ = 0, rows_ = 0;
};

// Ends the process as a hang-up signal does (the shell sees 128 + SIGHUP). For after the
// Terminal has restored what it changed.
[[noreturn]] void endAsHangUp();

}  // namespace fenru
