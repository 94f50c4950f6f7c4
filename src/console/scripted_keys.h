#pragma once

#include <deque>
#include <string>
#include <vector>

#include "console/console.h"

namespace fenru {

// Keys for tests, in DOS form ("s", "\r", "\x1b", std::string("\0P", 2) for Down).
// readKey throws KeysExhausted once the script is used up, so a key loop never hangs.
// Child input is a separate queue of terminal bytes, typed while whatever child runs next
// runs: decoded as the terminal would, its Esc and Ctrl-C go to the child and its other keys
// come back ahead of the script, as does what the child leaves unread.
class ScriptedKeys : public KeySource {
 public:
  ScriptedKeys() = default;
  explicit ScriptedKeys(std::vector<std::string> keys);
  void push(std::string key);
  void pushChild(std::string bytes);
  std::string readKey(int waitMs) override;
  std::string readChildInput(int waitMs) override;
  // Decoded as the terminal would, and read before the keys still scripted.
  void unreadChildInput(const std::string& bytes) override;
  std::size_t pending() const { return kept_.size() + keys_.size(); }

 private:
  std::deque<std::string> kept_;  // typed during a child and not its own
  std::deque<std::string> keys_;
  std::deque<std::string> child_;
};

// Key texts of the extended keys the program compares.
namespace keys {
inline const std::string kUp{"\0H", 2}, kDown{"\0P", 2}, kLeft{"\0K", 2}, kRight{"\0M", 2};
inline const std::string kPgUp{"\0I", 2}, kPgDn{"\0Q", 2}, kHome{"\0G", 2}, kEnd{"\0O", 2};
inline const std::string kF1{"\0;", 2};
inline const std::string kEnter{"\r"}, kEsc{"\x1b"}, kBackspace{"\b"};
}  // namespace keys

// A display that shows nothing and counts presents and beeps.
class NullDisplay : public Display {
 public:
  void present(const Screen&, bool) override { ++presents; }
  void beep() override { ++beeps; }
  int presents = 0, beeps = 0;
};

}  // namespace fenru
