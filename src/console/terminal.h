#pragma once

#include <chrono>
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
// those still end the process by the same signal. The terminal then keeps the last screen,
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
  void write(const std::string& bytes);
  void noticeTooSmall(int cols, int rows);

  int in_, out_;
  RawMode raw_;
  KeyDecoder decoder_;
  Painter painter_;
  std::chrono::steady_clock::time_point lastTick_;
  bool inputClosed_ = false;
  bool sizeKnown_ = false;
  bool painted_ = false;
  int cols_ = 0, rows_ = 0;
};

}  // namespace fenru
