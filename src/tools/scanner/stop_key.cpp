#include "tools/scanner/stop_key.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

namespace fenru::scanner {

void EscDecoder::feed(std::uint8_t b) {
  switch (state_) {
    case State::Ground:
      if (b == 0x1b) {
        state_ = State::Esc;
        waitedMs_ = 0;
      }
      return;
    case State::Esc:
      if (b == '[') {
        state_ = State::Csi;
      } else if (b == 'O') {
        state_ = State::Ss3;
      } else {
        stopped_ = true;
        state_ = b == 0x1b ? State::Esc : State::Ground;
      }
      return;
    case State::Csi:
      if (b >= 0x40 && b <= 0x7e) state_ = State::Ground;
      return;
    case State::Ss3:
      state_ = State::Ground;
      return;
  }
}

void EscDecoder::elapse(int ms) {
  if (state_ != State::Esc) return;
  waitedMs_ += ms;
  if (waitedMs_ >= kEscWaitMs) {
    stopped_ = true;
    state_ = State::Ground;
  }
}

namespace {

// A signal handler can reach no owner, so the saved terminal state sits here; it is written
// once before the handlers are installed and only read after.
termios gSaved;
volatile sig_atomic_t gTerminalSaved = 0;
volatile sig_atomic_t gStopSignal = 0;

void restoreTerminal() {
  if (gTerminalSaved) ::tcsetattr(STDIN_FILENO, TCSANOW, &gSaved);
}

void onStopSignal(int sig) {
  if (gStopSignal == 0) {
    gStopSignal = sig;
    return;
  }
  restoreTerminal();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void onFatalSignal(int sig) {
  restoreTerminal();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

constexpr int kSignals[] = {SIGQUIT};
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

std::unique_ptr<StopKey> StopKey::watchStandardInput() {
  if (!::isatty(STDIN_FILENO) || ::tcgetpgrp(STDIN_FILENO) != ::getpgrp() ||
      ::tcgetattr(STDIN_FILENO, &gSaved) != 0)
    return std::unique_ptr<StopKey>(new StopKey(false));
  gTerminalSaved = 1;
  for (int s : kSignals) ::signal(s, onFatalSignal);
  termios raw = gSaved;
  raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
  raw.c_cc[VMIN] = 0;  // reads return at once: no blocking, and no O_NONBLOCK left behind
  raw.c_cc[VTIME] = 0;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  return std::unique_ptr<StopKey>(new StopKey(true));
}

StopKey::~StopKey() {
  if (!active_) return;
  restoreTerminal();
  gTerminalSaved = 0;
  for (int s : kSignals) ::signal(s, SIG_DFL);
}

void StopSignals::install() {
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sa.sa_flags = SA_RESTART;
  ::sigemptyset(&sa.sa_mask);
  for (int s : kStopSignals) ::sigaction(s, &sa, nullptr);
}

int StopSignals::received() { return gStopSignal; }

std::string StopSignals::describe(int sig) {
  switch (sig) {
    case SIGINT: return "Ctrl-C (SIGINT)";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(sig);
  }
}

bool StopKey::pressed() {
  if (!active_ || decoder_.stopped()) return decoder_.stopped();
  // Asked for every file and every block: the terminal is read at most every 10 ms, which no
  // one pressing Esc notices and which spares a system call per small file.
  const auto now = std::chrono::steady_clock::now();
  if (now - lastRead_ < std::chrono::milliseconds(10)) return false;
  lastRead_ = now;
  unsigned char buf[64];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    for (ssize_t i = 0; i < n; ++i) decoder_.feed(buf[i]);
    if (decoder_.stopped() || !decoder_.waiting()) break;
    if (n > 0) continue;
    // A lone Esc so far: give the rest of a key sequence a moment to arrive.
    auto t0 = std::chrono::steady_clock::now();
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int ready = ::poll(&p, 1, EscDecoder::kEscWaitMs);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    if (ready <= 0) decoder_.elapse(int(ms.count()) + (ready == 0 ? EscDecoder::kEscWaitMs : 0));
  }
  return decoder_.stopped();
}

}  // namespace fenru::scanner
