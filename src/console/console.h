#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/screen.h"

namespace fenru {

// Where keys come from. The terminal implementation reads and decodes stdin; tests script one.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // The oldest waiting key in DOS form: "" when none arrives within waitMs, one character,
  // or "\0" + scan code for an extended key. A scripted source whose script is used up
  // throws KeysExhausted, so a test never hangs in a key loop.
  virtual std::string readKey(int waitMs) = 0;
  // While a child runs in the pseudo-terminal: what of the input typed meanwhile is the
  // child's, as terminal bytes ("" when none within waitMs). Only Esc ("\x1b") and Ctrl-C
  // ("\x03") are; every other key stays the program's and comes from readKey afterwards, in
  // the order typed (the keyboard buffer outlives the command).
  virtual std::string readChildInput(int waitMs) = 0;
  // Terminal bytes a child was given and left unread when it ended: the program's keys again.
  virtual void unreadChildInput(const std::string& bytes) = 0;
  // A descriptor that turns readable when input waits, so the pseudo-terminal runner can wait
  // on it and on the child at once; -1 when there is none (a scripted source).
  virtual int pollFd() const { return -1; }
};

struct KeysExhausted {};

// Thrown by a key source whose terminal has gone: a hang-up, the end of its input or an input
// error. Nothing more can be read or shown; main ends the program as a hang-up signal would.
struct TerminalGone {};

// Where the model is shown. The terminal implementation diff-paints; tests use a null one.
class Display {
 public:
  virtual ~Display() = default;
  virtual void present(const Screen& s, bool cursorVisible) = 0;
  virtual void beep() = 0;
};

// The console of the program: the screen model, the keys and the display together.
// Every screen draws only through these operations.
class Console {
 public:
  Console(KeySource& keys, Display& display) : keys_(keys), display_(display) {}

  Screen& screen() { return screen_; }
  const Screen& screen() const { return screen_; }
  KeySource& keys() { return keys_; }
  Display& display() { return display_; }

  void setColour(int fg, int bg);
  void moveCursor(int row, int col);
  void clearScreen();
  void printText(std::string_view text);
  void printLine(std::string_view text);
  void printNumber(double n);
  std::string readKey();          // never blocks for long: presents, then polls briefly
  void waitForAnyKey();
  std::string readLine();         // Backspace edits; up to kMaxLine characters, more beep
  void beep();
  void endProgram();              // colours 15 on 0, cursor to 1,1, presented; the caller ends
  // Show the model now (cursor hidden). readKey does this itself; a way out of the program
  // other than endProgram must call it last, so the terminal keeps the final screen.
  void present();

  static constexpr std::size_t kMaxLine = 255;  // readLine's longest line
  static constexpr int kKeyWaitMs = 25;         // readKey's poll: short, never a long block

  // Output of a child process, through the teletype writer, into the model at the cursor.
  void feedChildOutput(std::string_view bytes);
  // The child has ended: show a character it left unfinished, forget an unfinished sequence.
  void endChildOutput();

  // Counts the console operations that change the model; tests use it to prove "no redraw".
  long drawCount() const { return drawCount_; }

 private:
  KeySource& keys_;
  Display& display_;
  Screen screen_;
  long drawCount_ = 0;
  // The teletype writer's state between feeds: escape-sequence parsing and a partial UTF-8
  // character, so bytes split across reads come out whole.
  struct TeletypeState {
    int state = 0;
    std::string params;     // CSI parameter bytes so far
    std::uint32_t code = 0;  // UTF-8 character being assembled
    int need = 0;            // continuation bytes still missing
    std::string partial;     // its bytes, shown as they are if it turns out broken
  } tty_;
  void teletypeByte(std::uint8_t b);
  void teletypeCsi(char final);
};

}  // namespace fenru
