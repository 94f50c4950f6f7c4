#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace fenru {

// Terminal input bytes to keys in DOS form: characters as typed, Enter "\r", Esc "\x1b",
// Backspace "\b", extended keys as "\0" + BIOS scan code. It never reads: the terminal loop
// feeds it bytes and tells it how much time passed, so a lone Esc is told from the start of
// a key sequence by time alone, and tests can say exactly how much.
class KeyDecoder {
 public:
  static constexpr int kEscTimeoutMs = 30;  // an Esc followed by nothing this long is Esc
  // The keys a running command gets; every other key is the program's.
  static bool forChild(const std::string& key) { return key == "\x1b" || key == "\x03"; }

  void feed(std::uint8_t b);
  void elapse(int ms);  // time passed since the last feed or elapse
  std::optional<std::string> next();
  bool partial() const { return !buf_.empty(); }  // a sequence waits for more bytes or time

 private:
  void emit(std::string key) { keys_.push_back(std::move(key)); }
  void emitScan(int scan) { emit(std::string{'\0', static_cast<char>(scan)}); }
  void plain(std::uint8_t b);
  void finishCsi(char final);
  void finishSs3(char final);

  std::string buf_;  // the sequence so far: ESC ..., or a UTF-8 character's first bytes
  int idleMs_ = 0;
  std::deque<std::string> keys_;
};

}  // namespace fenru
