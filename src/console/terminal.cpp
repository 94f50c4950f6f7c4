#include "console/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace fenru {

namespace {

// What the signal handlers need. A handler can reach nothing else, so this is the one place
// with mutable globals; the handlers use only async-signal-safe calls on it.
struct SignalView {
  termios saved{};
  bool haveSaved = false;
  int inFd = 0, outFd = 1;
  volatile std::sig_atomic_t active = 0;
  volatile std::sig_atomic_t exitRow = 0, exitCol = 0;  // 0: never painted, leave the cursor
  volatile std::sig_atomic_t resized = 0;
};
SignalView gView;

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV,
                               SIGBUS, SIGFPE,  SIGABRT, SIGILL};
struct sigaction gOldActions[std::size(kEndSignals)];
struct sigaction gOldWinch;

void putNumber(char* buf, int& n, int v) {
  char d[12];
  int len = 0;
  do {
    d[len++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (len > 0) buf[n++] = d[--len];
}

void putText(char* buf, int& n, const char* s) {
  while (*s) buf[n++] = *s++;
}

// Async-signal-safe: no allocation, no stdio.
void restoreTerminal() {
  if (!gView.active) return;
  gView.active = 0;
  char buf[64];
  int n = 0;
  putText(buf, n, "\x1b[0m\x1b[?7h");
  if (gView.exitRow > 0) {
    putText(buf, n, "\x1b[");
    putNumber(buf, n, gView.exitRow);
    buf[n++] = ';';
    putNumber(buf, n, gView.exitCol);
    buf[n++] = 'H';
  }
  putText(buf, n, "\x1b[?25h");
  (void)!::write(gView.outFd, buf, static_cast<std::size_t>(n));
  if (gView.haveSaved) tcsetattr(gView.inFd, TCSANOW, &gView.saved);
}

extern "C" void onEndSignal(int sig) {
  const int saved = errno;
  restoreTerminal();
  std::signal(sig, SIG_DFL);
  std::raise(sig);  // delivered once this returns: the process ends by the same signal
  errno = saved;
}

extern "C" void onResize(int) { gView.resized = 1; }

extern "C" void restoreAtExit() { restoreTerminal(); }

int msSince(std::chrono::steady_clock::time_point t) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - t)
                              .count());
}

}  // namespace

Terminal::RawMode::RawMode(int inFd, int outFd) {
  static const bool atExitArmed = (std::atexit(restoreAtExit) == 0);
  (void)atExitArmed;
  gView.inFd = inFd;
  gView.outFd = outFd;
  gView.exitRow = 0;
  gView.exitCol = 0;
  gView.haveSaved = tcgetattr(inFd, &gView.saved) == 0;
  if (gView.haveSaved) {
    termios raw = gView.saved;
    // Ctrl-C is a key like any other here (and reaches a running child as one).
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(inFd, TCSANOW, &raw);
  }
  struct sigaction sa{};
  sa.sa_handler = onEndSignal;
  sigemptyset(&sa.sa_mask);
  for (std::size_t i = 0; i < std::size(kEndSignals); ++i)
    sigaction(kEndSignals[i], &sa, &gOldActions[i]);
  struct sigaction winch{};
  winch.sa_handler = onResize;  // no SA_RESTART: a waiting poll wakes up and we repaint
  sigemptyset(&winch.sa_mask);
  sigaction(SIGWINCH, &winch, &gOldWinch);
  gView.active = 1;
}

Terminal::RawMode::~RawMode() {
  restoreTerminal();
  for (std::size_t i = 0; i < std::size(kEndSignals); ++i)
    sigaction(kEndSignals[i], &gOldActions[i], nullptr);
  sigaction(SIGWINCH, &gOldWinch, nullptr);
}

Terminal::Terminal(int inFd, int outFd)
    : in_(inFd), out_(outFd), raw_(inFd, outFd), lastTick_(std::chrono::steady_clock::now()) {}

Terminal::~Terminal() = default;

bool Terminal::waitReadable(int ms) {
  pollfd p{in_, POLLIN, 0};
  return ::poll(&p, 1, ms < 0 ? 0 : ms) > 0 && p.revents != 0;
}

std::string Terminal::readInput() {
  char buf[1024];
  const ssize_t n = ::read(in_, buf, sizeof buf);
  if (n > 0) return std::string(buf, static_cast<std::size_t>(n));
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return "";
  throw TerminalGone{};  // end of input, or EIO from a hung-up terminal
}

void Terminal::pump(int waitMs) {
  if (waitReadable(waitMs)) {
    const std::string bytes = readInput();
    if (!bytes.empty()) {
      for (char c : bytes) decoder_.feed(static_cast<std::uint8_t>(c));
      lastTick_ = std::chrono::steady_clock::now();
      return;
    }
  }
  decoder_.elapse(msSince(lastTick_));
  lastTick_ = std::chrono::steady_clock::now();
}

std::string Terminal::readKey(int waitMs) {
  while (!kept_.empty()) {
    std::string key = std::move(kept_.front());
    kept_.pop_front();
    if (!tooSmall()) return key;
  }
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (auto key = decoder_.next()) {
      if (tooSmall()) continue;  // typed at the notice, unseen: dropped
      return *key;
    }
    const int left = waitMs - msSince(start);
    if (left <= 0 && !decoder_.partial()) return "";
    // A half sequence needs its own deadline: its Esc is a key once the time is up.
    int wait = left;
    if (decoder_.partial()) wait = std::min(std::max(left, 0), KeyDecoder::kEscTimeoutMs);
    pump(wait);
    if (left <= 0 && decoder_.partial()) {
      if (auto key = decoder_.next(); key && !tooSmall()) return *key;
      return "";
    }
  }
}

std::string Terminal::readChildInput(int waitMs) {
  pump(waitMs);
  // An Esc alone is told from the start of a key's sequence by time only.
  if (decoder_.partial()) pump(KeyDecoder::kEscTimeoutMs);
  std::string child;
  while (auto key = decoder_.next()) {
    if (tooSmall()) continue;  // typed at the notice, unseen: dropped
    if (KeyDecoder::forChild(*key))
      child += *key;
    else
      kept_.push_back(std::move(*key));
  }
  return child;
}

void Terminal::unreadChildInput(const std::string& bytes) {
  for (char c : bytes) decoder_.feed(static_cast<std::uint8_t>(c));
  lastTick_ = std::chrono::steady_clock::now();
}

void Terminal::write(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(out_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{out_, POLLOUT, 0};
      ::poll(&p, 1, 100);
    } else if (!(n < 0 && errno == EINTR)) {
      return;  // the terminal is gone; the next read of its input says so
    }
  }
}

void Terminal::noticeTooSmall(int cols, int rows) {
  std::string text = "FENRU needs a terminal of at least 80 x 25 (this one is " +
                     std::to_string(cols) + "x" + std::to_string(rows) + ")";
  if (cols > 0 && static_cast<int>(text.size()) > cols) text.resize(static_cast<std::size_t>(cols));
  write("\x1b[0m\x1b[?7l\x1b[?25l\x1b[2J\x1b[H" + text);
}

bool Terminal::tooSmall() {
  if (!sizeKnown_ || gView.resized) {
    gView.resized = 0;
    winsize ws{};
    int cols = kMinCols, rows = kMinRows;  // not a terminal: take it as big enough
    if (::ioctl(out_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      cols = ws.ws_col;
      rows = ws.ws_row;
    }
    if (!sizeKnown_ || cols != cols_ || rows != rows_) {
      painter_.invalidate();  // a resized terminal may have moved or dropped what it showed
      if (cols < kMinCols || rows < kMinRows) noticeTooSmall(cols, rows);
    }
    sizeKnown_ = true;
    cols_ = cols;
    rows_ = rows;
  }
  return cols_ < kMinCols || rows_ < kMinRows;
}

void Terminal::present(const Screen& s, bool cursorVisible) {
  if (tooSmall()) return;
  // Until the program draws something, the terminal keeps what it showed before the start
  // (presents around the silent start-up commands must not blank it).
  if (!painted_ && !cursorVisible && s.cells == Screen{}.cells) return;
  painted_ = true;
  write(painter_.paint(s, cursorVisible));
  gView.exitRow = s.row;
  gView.exitCol = s.col > Screen::kCols ? Screen::kCols : s.col;
}

void Terminal::beep() { write("\a"); }

void endAsHangUp() {
  std::signal(SIGHUP, SIG_DFL);
  std::raise(SIGHUP);
  std::_Exit(128 + SIGHUP);  // only if the signal could not end the process
}

}  // namespace fenru
