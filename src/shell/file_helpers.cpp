/*
 * Helpers shared by the shell commands: they build DOS path text, examine host files, work out
 * wildcard renames, write whole files and ask yes/no questions. The stat-based tests answer false
 * when a path cannot be examined, so a missing file is neither read-only, a file, a folder nor the
 * same as another. copyBytes and writeText both go through createFile and writeAllTo.
 */
#include "shell/file_helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/wildcard.h"
#include "shell/streams.h"

namespace fenru::shell {

// The separator stays in the prefix: A:\SUB\*.TXT gives A:\SUB\, B:X gives B: and a bare X gives
// an empty string.
std::string typedPrefix(std::string_view typed) {
  std::size_t cut = typed.find_last_of("\\/:");
  return cut == std::string_view::npos ? std::string{} : std::string(typed.substr(0, cut + 1));
}

dos::Location folderOf(const dos::Resolved& r) {
  dos::Location loc = r.folder;
  if (!r.name.empty()) loc.dirs.push_back(r.name);
  return loc;
}

std::string dosPathOf(const dos::Location& folder, std::string_view name) {
  std::string s = folder.text();
  if (s.back() != '\\') s.push_back('\\');
  return s + dos::upperCase(name);
}

// Looks at the owner's write bit rather than asking access(), which would let root write to a
// read-only file.
bool isReadOnly(const fs::path& host) {
  struct stat st {};
  return ::stat(host.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR);
}

// Device and inode together identify a file, so two spellings or links that lead to the same one
// compare equal.
bool sameFile(const fs::path& a, const fs::path& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool isFile(const fs::path& host) {
  struct stat st {};
  return ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isFolder(const fs::path& host) {
  struct stat st {};
  return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string renamedName(std::string_view oldName, std::string_view pattern) {
  const std::string o = dos::to83Key(oldName), p = dos::to83Key(pattern);
  std::string key(11, ' ');
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = p[i] == '?' ? o[i] : p[i];
  std::string base = key.substr(0, 8), ext = key.substr(8);
  // For an all-blank part the search gives npos, and npos + 1 wraps to 0, so the whole part is
  // erased.
  base.erase(base.find_last_not_of(' ') + 1);
  ext.erase(ext.find_last_not_of(' ') + 1);
  return ext.empty() ? base : base + "." + ext;
}

namespace {

// Removing the old entry first means a link is replaced, not written through, and other hard links
// keep their content.
int createFile(const fs::path& dst) {
  struct stat st {};
  if (::lstat(dst.c_str(), &st) == 0) ::unlink(dst.c_str());
  return ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
}

bool writeAllTo(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    // write may take only part of the data, so the loop goes on with the rest. Zero counts as
    // failure, or the loop might not end.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// The source is opened before createFile, so a missing source leaves an existing destination
// alone. After a later failure the partial copy is removed.
bool copyBytes(const fs::path& src, const fs::path& dst, unsigned mode) {
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = createFile(dst);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0 || !writeAllTo(out, std::string_view(buf, static_cast<std::size_t>(n)))) {
      ok = false;
      break;
    }
  }
  ::close(in);
  // fchmod sets the exact mode, which the umask would have trimmed at open. Here and below the
  // call stands left of && so that it runs even after a failure.
  ok = ::fchmod(out, static_cast<mode_t>(mode)) == 0 && ok;
  ok = ::close(out) == 0 && ok;
  if (!ok) ::unlink(dst.c_str());
  return ok;
}

bool writeText(const fs::path& dst, std::string_view text) {
  int out = createFile(dst);
  if (out < 0) return false;
  bool ok = writeAllTo(out, text);
  ok = ::close(out) == 0 && ok;
  return ok;
}

// End of input counts as no, so a script that runs dry deletes nothing. Only the first character
// after blanks matters; an empty or other answer brings the question again.
bool askYesNo(int in, int out, std::string_view question) {
  for (;;) {
    Streams::writeAll(out, question);
    auto answer = readLine(in);
    // A terminal shows the typed answer and its line end; anything else gets a line end here.
    if (answer && !::isatty(in)) Streams::writeAll(out, "\r\n");
    if (!answer) {
      Streams::writeAll(out, "\r\n");
      return false;
    }
    std::size_t i = answer->find_first_not_of(" \t");
    char c = i == std::string::npos ? 0 : (*answer)[i];
    if (c == 'Y' || c == 'y') return true;
    if (c == 'N' || c == 'n') return false;
  }
}

}  // namespace fenru::shell
