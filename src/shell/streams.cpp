/*
 * Moves bytes between the shell and raw file descriptors, with no buffer kept between calls.
 * Streams sends text and messages, readLine takes a line and readKey a single key; reads and
 * writes interrupted by a signal are tried again.
 */
#include "shell/streams.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace fenru::shell {

void Streams::writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed terminal: nothing more to show
    // write may take only part of the text; the loop sends what is left.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Streams::line(std::string_view text) const {
  std::string s(text);
  s += "\r\n";
  writeAll(out, s);
}

void Streams::error(std::string_view message) const {
  std::string s(message);
  s += "\r\n";
  writeAll(err, s);
}

std::optional<std::string> readLine(int fd) {
  std::string s;
  for (;;) {
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A last line without LF is still returned; the next call then reports the end.
      if (s.empty()) return std::nullopt;
      return s;
    }
    if (c == '\n') return s;
    if (c != '\r') s.push_back(c);
  }
}

namespace {

// Restores the terminal mode on every way out.
class RawMode {
 public:
  explicit RawMode(int fd) : fd_(fd) {
    if (::tcgetattr(fd, &saved_) != 0) return;
    termios raw = saved_;
    // Without ICANON a key arrives before Enter is pressed, and without ECHO it is not shown.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active_ = ::tcsetattr(fd, TCSANOW, &raw) == 0;
  }
  ~RawMode() {
    if (active_) ::tcsetattr(fd_, TCSANOW, &saved_);
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

bool readByte(int fd, char& c) {
  for (;;) {
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    return n == 1;
  }
}

}  // namespace

bool readKey(int fd) {
  if (!::isatty(fd)) {
    char c;
    return readByte(fd, c);
  }
  RawMode raw(fd);
  char c;
  if (!readByte(fd, c)) return false;
  if (c == '\x1b') {
    // An extended key arrives as a sequence; what follows at once belongs to the same key.
    pollfd p{fd, POLLIN, 0};
    // Waits up to 30 ms for each further byte, so a lone Escape ends after one such wait.
    while (::poll(&p, 1, 30) > 0 && (p.revents & POLLIN)) {
      if (!readByte(fd, c)) break;
    }
  }
  return true;
}

}  // namespace fenru::shell
