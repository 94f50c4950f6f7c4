#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace fenru::scanner {

// Tells a lone Esc from the escape sequences of other keys: Esc followed by '[' or 'O' within
// kEscWaitMs starts a sequence (arrows, function keys), anything else or silence is Esc.
class EscDecoder {
 public:
  static constexpr int kEscWaitMs = 30;
  void feed(std::uint8_t byte);
  void elapse(int ms);
  bool waiting() const { return state_ == State::Esc; }  // an Esc that may yet start a sequence
  bool stopped() const { return stopped_; }

 private:
  enum class State { Ground, Esc, Csi, Ss3 };
  State state_ = State::Ground;
  int waitedMs_ = 0;
  bool stopped_ = false;
};

// Watches the terminal on standard input for Esc while the scan runs: puts it into raw,
// non-blocking reads and restores it on destruction (and on fatal signals). With no terminal,
// or when the scan runs in the background, it never reports a key.
class StopKey {
 public:
  static std::unique_ptr<StopKey> watchStandardInput();
  ~StopKey();
  StopKey(const StopKey&) = delete;
  StopKey& operator=(const StopKey&) = delete;
  bool pressed();  // reads what has arrived; waits at most kEscWaitMs after a lone Esc

 private:
  explicit StopKey(bool active) : active_(active) {}
  bool active_;
  EscDecoder decoder_;
  std::chrono::steady_clock::time_point lastRead_{};
};

// SIGINT (Ctrl-C), SIGTERM and SIGHUP stop the scan as Esc does, so the report is finished
// and says so; a second one ends the program at once (the terminal restored first).
class StopSignals {
 public:
  static void install();
  static int received();  // the first signal that came, 0 before
  static std::string describe(int sig);  // "Ctrl-C (SIGINT)"
};

}  // namespace fenru::scanner
