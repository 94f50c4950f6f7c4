// VER, ECHO, CLS, PAUSE, REM, SET, PATH, CD, TYPE and DIR.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "dos/folder_listing.h"
#include "dos/wildcard.h"
#include "shell/command_line.h"
#include "shell/commands.h"
#include "shell/file_helpers.h"
#include "shell/messages.h"
#include "shell/version.h"

namespace fenru::shell {

namespace {

constexpr char kCtrlZ = 0x1A;

bool onlyBlanks(std::string_view s) { return s.find_first_not_of(" \t") == std::string_view::npos; }

// Yields an empty string when s holds nothing but characters from chars, so callers can test the
// result with empty() to find a missing argument.
std::string skipLeading(std::string_view s, std::string_view chars) {
  std::size_t i = s.find_first_not_of(chars);
  return i == std::string_view::npos ? std::string{} : std::string(s.substr(i));
}

// "1,234,567": DOS groups digits in its listings.
std::string grouped(unsigned long long n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the count of digits from it to the end is a multiple of
    // three. For 1234567 that is at i = 1 (6 left) and i = 4 (3 left). The test on i keeps 123456
    // from starting with a comma.
    if (i && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// Text already at or over the width comes back uncut, so a long name pushes the columns after it
// to the right instead of losing characters.
std::string padRight(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

std::string padLeft(const std::string& s, std::size_t width) {
  return s.size() < width ? std::string(width - s.size(), ' ') + s : s;
}

// "12-23-26  3:04p": the date and time columns of a listing.
std::string stamp(const struct stat& st) {
  std::tm tm{};
  time_t t = st.st_mtime;
  localtime_r(&t, &tm);
  // Hours 0 and 12 both leave remainder 0 and must show as 12. Hour 15 gives 3, and the letter at
  // the end of the stamp tells morning from afternoon.
  int hour = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  char buf[32];
  // tm_mon counts from 0, hence the + 1. tm_year counts from 1900, so 126 % 100 prints as 26.
  std::snprintf(buf, sizeof buf, "%02d-%02d-%02d %2d:%02d%c", tm.tm_mon + 1, tm.tm_mday,
                tm.tm_year % 100, hour, tm.tm_min, tm.tm_hour < 12 ? 'a' : 'p');
  return buf;
}

}  // namespace

int runVer(Session& s, const Args&, const Streams& io) {
  io.write("\r\n" + versionLine(s.env) + "\r\n\r\n");
  return 0;
}

int runEcho(Session& s, const Args& a, const Streams& io) {
  const std::string_view tail = a.tail;
  // Catches the empty tail as well, so tail[0] and substr(1) below have a character to work on.
  if (onlyBlanks(tail)) {
    io.line(s.echo ? msg::kEchoOn : msg::kEchoOff);
    return 0;
  }
  // ON and OFF are switches only after a blank or tab. With ECHO.OFF the tail is ".OFF", this test
  // fails and the text OFF is printed.
  if (tail[0] == ' ' || tail[0] == '\t') {
    std::string word = trimBlanks(tail);
    if (equalsIgnoreCase(word, "OFF") || equalsIgnoreCase(word, "ON")) {
      s.echo = equalsIgnoreCase(word, "ON");
      return 0;
    }
  }
  // The one separator after ECHO is dropped, the rest is written as it stands.
  io.line(tail.substr(1));
  return 0;
}

int runCls(Session&, const Args&, const Streams& io) {
  // The console is cleared to grey on black with the cursor home; a file or pipe gets
  // the bare clear sequence, as DOS writes it.
  io.write(::isatty(io.out) ? "\x1b[0m\x1b[2J\x1b[H" : "\x1b[2J");
  return 0;
}

int runPause(Session&, const Args&, const Streams& io) {
  io.write(msg::kPressAnyKey);
  readKey(io.in);  // end of input counts as the key: no hang without a terminal
  io.write("\r\n");
  return 0;
}

int runRem(Session&, const Args&, const Streams&) { return 0; }

// Without text, lists the environment as NAME=value; otherwise stores one variable under its
// upper-cased name.
int runSet(Session& s, const Args& a, const Streams& io) {
  std::string text = skipLeading(a.tail, " \t");
  if (text.empty()) {
    for (const auto& [name, value] : s.env.entries()) io.line(name + "=" + value);
    return 0;
  }
  std::size_t eq = text.find('=');
  // The name may not be empty and a second '=' is refused, so both "=X" and "A=B=C" end in a
  // syntax error before the environment is touched.
  if (eq == 0 || eq == std::string::npos || text.find('=', eq + 1) != std::string::npos)
    return io.fail(msg::kSyntaxError);
  const std::string name = dos::upperCase(text.substr(0, eq));
  const std::string value = text.substr(eq + 1);
  // Removing the old entry first serves two cases: "SET X=" stops here and so deletes X, while a
  // new value is added afresh rather than written over the old one.
  s.env.unset(name);
  if (!value.empty()) s.env.set(name, value);  // a new entry goes to the end, as DOS keeps it
  return 0;
}

int runPath(Session& s, const Args& a, const Streams& io) {
  // Skipping '=' and ',' along with blanks makes "PATH=C:\DOS" and "PATH C:\DOS" the same. The
  // semicolon is not skipped, because a lone ";" is the request to clear the path.
  std::string text = trimBlanks(skipLeading(a.tail, " \t,="));
  if (text.empty()) {
    const std::string path = s.dosPath();
    io.line(path.empty() ? std::string(msg::kNoPath) : "PATH=" + path);
    return 0;
  }
  // The ends are already trimmed, so a blank, comma or '=' found here stands between two
  // parameters. Semicolons pass, since they separate the folders of the path.
  if (text.find_first_of(" \t,=") != std::string::npos) return io.fail(msg::kTooManyParameters);
  s.env.unset("PATH");
  if (text != ";") s.env.set("PATH", dos::upperCase(text));
  return 0;
}

int runCd(Session& s, const Args& a, const Streams& io) {
  const auto& args = a.names;
  // No argument, or a drive alone such as "B:", is a question: the folder is printed and the
  // current one stays as it was.
  if (args.empty() || (args[0].size() == 2 && args[0][1] == ':')) {
    char drive = args.empty() ? s.cwd.drive : args[0][0];
    if (!s.drives.exists(drive)) return io.fail(msg::kInvalidDrive);
    auto r = s.resolve(args.empty() ? std::string(".") : args[0]);
    // If the drive's current folder does not resolve, the remembered one is printed from cwd
    // instead, so the question still gets an answer.
    io.line(r ? folderOf(*r).text() : s.cwd.of(drive).text());
    return 0;
  }
  auto r = s.resolve(args[0]);
  // A missing parent folder is reported as an invalid directory, the same message as for a missing
  // last folder; other errors keep their own text.
  if (!r && r.error().message == msg::kPathNotFound) return io.fail(msg::kInvalidDirectory);
  if (!r) return io.fail(r.error().message);
  // A link out of the drive is no folder of it, as in the middle of a path: nothing relative
  // to the current folder may land outside the drives.
  if (!r->isFolder || !r->exists || !dos::staysInDrive(s.drives, r->drive, r->host))
    return io.fail(msg::kInvalidDirectory);
  s.cwd.set(folderOf(*r));
  return 0;
}

int runType(Session& s, const Args& a, const Streams& io) {
  // Indexing without a check relies on the TYPE contract in builtins.cpp, which asks for at least
  // one name.
  const std::string& name = a.names[0];
  auto r = s.resolve(name);
  if (!r) return io.fail(r.error().message);
  // Tested before existence, so "TYPE *.TXT" is told that the name is invalid rather than that the
  // file was not found.
  if (dos::hasWildcards(r->name)) return io.fail(msg::kInvalidFilename);
  if (!r->exists || r->isFolder || (!r->isNulDevice && !isFile(r->host)))
    return io.fail(msg::about(msg::kFileNotFound, dos::upperCase(name)));
  // The NUL device has no contents, so nothing is opened and the command succeeds.
  if (r->isNulDevice) return 0;
  int fd = ::open(r->host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io.fail(msg::kAccessDenied);
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    std::size_t z = chunk.find(kCtrlZ);  // the end of a DOS text file
    // When no Ctrl-Z was found z is npos, and substr then gives the whole chunk. Otherwise the
    // text before the mark is written and the loop ends, whatever the file holds after it.
    io.write(chunk.substr(0, z));
    if (z != std::string_view::npos) break;
  }
  ::close(fd);
  return 0;
}

int runDir(Session& s, const Args& a, const Streams& io) {
  const bool wide = a.has("/W"), bare = a.has("/B");
  auto r = s.resolve(a.names.empty() ? std::string(".") : a.names[0]);
  if (!r) return io.fail(r.error().message);
  dos::Location folder = r->folder;
  std::string pattern = "*.*";
  if (r->exists && r->isFolder) {
    folder = folderOf(*r);
  } else {
    // The argument is not an existing folder, so its last part becomes the pattern and r->folder
    // stays the place to search.
    pattern = r->name;
    if (pattern.find('.') == std::string::npos) pattern += ".*";  // DIR A lists A.*
  }
  const fs::path host = *dos::hostFolder(s.drives, folder);
  auto entries = dos::matchEntries(host, pattern, {.files = true, .folders = true});
  // The root has no "." and ".." rows, and a narrower pattern leaves them out too.
  const bool dots = !folder.dirs.empty() && pattern == "*.*";

  if (!bare) {
    io.line(std::string(" Volume in drive ") + folder.drive + " has no label");
    io.line(" Directory of " + folder.text());
    io.line("");
  }
  // Comes after the header, so a listing without matches still names its folder first. An empty
  // subfolder listed in full goes on, because it has its two dot rows.
  if (entries.empty() && !dots) return io.fail(msg::kFileNotFound);
  unsigned long long files = 0, folders = 0, bytes = 0;
  std::string row;
  int column = 0;
  // Counts one entry and prints it in the chosen layout. The totals, row and column are captured
  // by reference and carry over between calls; the dot entries count as folders.
  auto show = [&](const std::string& name, bool isDir, const struct stat& st) {
    if (isDir) ++folders;
    else ++files, bytes += static_cast<unsigned long long>(st.st_size);
    const std::string upperName = dos::upperCase(name);
    if (bare) {
      if (name != "." && name != "..") io.line(upperName);
      return;
    }
    if (wide) {
      // Five cells of 16 characters fill an 80-column row. A row with fewer cells stays in row and
      // is written after the loop.
      row += padRight(isDir ? "[" + upperName + "]" : upperName, 16);
      if (++column == 5) io.line(row), row.clear(), column = 0;
      return;
    }
    std::size_t dot = upperName.find('.');
    // The split is at the first dot, so A.B.C shows A as base and B.C as extension. The dot
    // entries are kept whole, as splitting them would leave an empty base.
    std::string base = name == "." || name == ".." ? upperName : upperName.substr(0, dot);
    std::string ext = dot == std::string::npos || name == "." || name == ".."
                          ? std::string{}
                          : upperName.substr(dot + 1);
    // Both forms are 14 characters wide, which keeps the date column aligned; change them
    // together.
    std::string size = isDir ? "    <DIR>     " : padLeft(grouped(static_cast<unsigned long long>(st.st_size)), 14);
    io.line(padRight(base, 8) + " " + padRight(ext, 3) + size + " " + stamp(st));
  };
  struct stat st {};
  if (dots) {
    ::stat(host.c_str(), &st);
    // Both dot rows show the stamp of the listed folder itself.
    show(".", true, st);
    show("..", true, st);
  }
  for (const auto& e : entries) {
    // An entry that cannot be examined is still listed, with zeroed data, so it does not inherit
    // the size and time of the entry before it.
    if (::stat((host / e.name).c_str(), &st) != 0) st = {};
    show(e.name, e.isFolder, st);
  }
  if (bare) return 0;
  if (!row.empty()) io.line(row);
  struct statvfs vfs {};
  // f_bavail counts blocks of f_frsize bytes. The cast makes the product unsigned long long; if
  // the call fails, 0 is shown.
  unsigned long long freeBytes = ::statvfs(host.c_str(), &vfs) == 0
                                ? static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize
                                : 0;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%9llu file(s) %14s bytes", files, grouped(bytes).c_str());
  io.line(buf);
  std::snprintf(buf, sizeof buf, "%9llu dir(s)  %14s bytes free", folders, grouped(freeBytes).c_str());
  io.line(buf);
  return 0;
}

}  // namespace fenru::shell
