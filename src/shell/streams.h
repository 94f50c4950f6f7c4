#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fenru::shell {

// Where one command reads and writes: the terminal, or the files of its redirections.
// Handlers write here, never to stdout directly; every message line ends in CR LF.
struct Streams {
  int in = 0, out = 1, err = 2;

  void write(std::string_view text) const { writeAll(out, text); }
  void line(std::string_view text) const;             // text, CR LF on out
  void error(std::string_view message) const;         // message, CR LF on err
  // A command that stops at a message: the message on err, and 1 for its ERRORLEVEL.
  int fail(std::string_view message) const {
    error(message);
    return 1;
  }
  static void writeAll(int fd, std::string_view text);
};

// Reads one line (up to LF, CR dropped) byte by byte, so nothing a child should read is taken.
// nullopt at end of input.
std::optional<std::string> readLine(int fd);

// Reads one key: raw mode while it waits when fd is a terminal, the mode restored afterwards;
// the rest of an escape sequence is swallowed with it. False at end of input.
bool readKey(int fd);

}  // namespace fenru::shell
