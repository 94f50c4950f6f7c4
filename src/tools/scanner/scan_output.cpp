/*
 * Turns scan results into text for a report, a screen and an optional log, and replaces the report
 * on disk in one step. Report text is stripped of commas and controls and then converted to code
 * page 437, while screen text is either cleaned in the same way or escaped. openReport writes to a
 * new file in the target's folder, and finishReport gives that file the target's name once its
 * bytes are synced. A report not finished by the time of destruction is thrown away, leaving the
 * target alone. The progress line shares the screen with ordinary lines, so it is wiped before one
 * of them is printed.
 */
#include "tools/scanner/scan_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console/cp437.h"
#include "dos/sync_folder.h"

namespace fenru::scanner {

namespace fs = std::filesystem;

namespace {

// Decodes one UTF-8 character at s[i]; -1 (and one byte) when it is not valid UTF-8.
long decodeUtf8(std::string_view s, std::size_t& i) {
  // Callers deal with bytes below 0x80 first, because such a byte would be refused here like a
  // stray continuation byte. C0 and C1 could only start overlong forms, and F5 and up would pass
  // U+10FFFF.
  const auto b = static_cast<unsigned char>(s[i]);
  const int need = b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : 0;
  if (need == 0) {
    ++i;
    return -1;
  }
  // The mask keeps the lead byte's payload: 5, 4 or 3 bits for 1, 2 or 3 following bytes. E2 82 AC
  // gives 0x2, then 0x82, then 0x20AC.
  long code = b & (0x3F >> need);
  for (int k = 1; k <= need; ++k) {
    // A failure skips just the lead byte, so the bytes after it are looked at afresh and a valid
    // character among them is not lost.
    if (i + std::size_t(k) >= s.size()) {
      ++i;
      return -1;
    }
    const auto c = static_cast<unsigned char>(s[i + std::size_t(k)]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return -1;
    }
    code = (code << 6) | (c & 0x3F);
  }
  // Indexed by the number of following bytes: a code below the entry was written longer than
  // needed, as E0 80 80 is. Surrogates are refused too.
  static const long kMin[] = {0, 0x80, 0x800, 0x10000};
  if (code < kMin[need] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    ++i;
    return -1;
  }
  i += std::size_t(need) + 1;
  return code;
}

std::string why() { return std::strerror(errno); }

// Short writes go on from where they stopped. A write of 0 bytes counts as failure, which keeps
// the loop from running forever.
bool writeAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= std::size_t(w);
  }
  return true;
}

}  // namespace

// Bytes of 0x80 and up pass unchanged, so UTF-8 sequences stay whole for the conversion that
// follows.
std::string reportSafe(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    auto u = static_cast<unsigned char>(c);
    if (c == ',') c = ';';
    else if (u < 0x20 || u == 0x7f) c = '?';
  }
  return out;
}

std::string toCodePage437(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += s[i++];
      continue;
    }
    const long code = decodeUtf8(s, i);
    // -1 stands for both invalid input and, through the test below, ends up as one '?' for each
    // bad byte.
    const int ch = code < 0 ? -1 : unicodeToCp437(char32_t(code));
    // The set's pictures for control codes would be controls in the file.
    out += ch < 0x80 ? '?' : char(ch);
  }
  return out;
}

std::string validUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out += s[i++];
      continue;
    }
    const std::size_t from = i;
    if (decodeUtf8(s, i) < 0)
      out += '?';
    else
      out.append(s.substr(from, i - from));
  }
  return out;
}

// The backslash is doubled so that escapes stay unambiguous: an ESC byte shows as \x1b, while
// those four characters in the text show as \\x1b.
std::string escapedText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto hex = [&](unsigned char b) {
    static const char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  };
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b == '\\') out += "\\\\";
      else if (b < 0x20 || b == 0x7f) hex(b);
      else out += s[i];
      ++i;
      continue;
    }
    const std::size_t from = i;
    const long code = decodeUtf8(s, i);
    // U+009B, for instance, is valid UTF-8 but a terminal may obey it, so it comes out as
    // \xc2\x9b.
    if (code < 0 || code <= 0x9f) {  // not UTF-8, or a control of the second set
      for (std::size_t k = from; k < i; ++k) hex(static_cast<unsigned char>(s[k]));
    } else {
      out.append(s.substr(from, i - from));
    }
  }
  return out;
}

// Keeps the end of the text, where a path has its file name. Widths are in bytes: 14 bytes fitted
// to 10 become "..." and the last 7.
std::string fitLine(std::string_view text, std::size_t width) {
  if (text.size() <= width) return std::string(text);
  if (width <= 3) return std::string(text.substr(text.size() - width));
  return "..." + std::string(text.substr(text.size() - (width - 3)));
}

std::string progressText(std::uint64_t files, std::uint64_t bytes, std::uint64_t infected,
                         double seconds, std::string_view current, std::size_t width) {
  // Whole seconds, split below: 3725 shows as 1:02:05.
  const auto s = static_cast<unsigned long>(seconds);
  char head[96];
  std::snprintf(head, sizeof head, "%llu files  %.1f MB  %llu infected  %lu:%02lu:%02lu  ",
                static_cast<unsigned long long>(files), double(bytes) / (1 << 20),
                static_cast<unsigned long long>(infected), s / 3600, s / 60 % 60, s % 60);
  std::string line = head;
  // The counters come first; when they fill the width, the name is dropped.
  if (line.size() >= width) return line.substr(0, width);
  // The name may be UTF-8: cut it at a character's start so the terminal shows no half.
  std::string name = fitLine(current, width - line.size());
  std::size_t cut = 0;
  while (cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) ++cut;
  return line + name.substr(cut);
}

ScanOutput::ScanOutput(std::optional<ReportFile> report, std::FILE* screen, bool screenIsTerminal,
                       ScreenStyle style, std::FILE* log)
    : report_(std::move(report)), screen_(screen), terminal_(screenIsTerminal), style_(style), log_(log) {}

// After finishReport there is no report left to discard, so only an unfinished one is lost here.
// The screen is flushed but not closed.
ScanOutput::~ScanOutput() {
  clearProgress();
  std::fflush(screen_);
  discardReport();
}

Result<ReportFile> ScanOutput::openReport(const fs::path& file, bool append, const std::string& shown) {
  // The new file must be in the target's own folder, because rename cannot cross file systems.
  const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  const std::string name = file.filename().string();
  const std::string& said = shown.empty() ? name : shown;
  struct stat old {};
  const bool exists = ::stat(file.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode)) return Error{"cannot write the report " + said + ": not a file"};
  ReportFile r;
  r.target = file;
  r.shown = said;
  // An unnamed file vanishes when closed, even if the process is killed. An empty r.temp marks
  // this case for the clean-up code and for finishReport.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    // No unnamed files here: a hidden name beside the report instead.
    r.temp = dir / ("." + name + ".XXXXXX");
    // mkostemp writes the chosen name over the X's, so it needs a writable copy, which is then
    // stored back.
    std::string pattern = r.temp.string();
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return Error{"cannot write the report " + said + " (" + why() + ")"};
    r.temp = pattern;
    // mkostemp creates the file with mode 0600. The umask can be read only by setting it, so it is
    // set and put back; with 022 the file gets 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
  // A replaced report keeps its permission bits.
  if (exists) ::fchmod(fd, old.st_mode & 07777);
  // The old contents are copied in first, so new lines follow them and the old file stays
  // untouched until the rename.
  if (append && exists) {
    int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = in >= 0;
    char buf[1 << 16];
    for (ssize_t n; ok && (n = ::read(in, buf, sizeof buf)) != 0;) ok = n > 0 && writeAll(fd, buf, std::size_t(n));
    if (in >= 0) ::close(in);
    if (!ok) {
      // The message is built before close and unlink can change errno.
      const std::string message = "cannot add to the report " + said + " (" + why() + ")";
      ::close(fd);
      if (!r.temp.empty()) ::unlink(r.temp.c_str());
      return Error{message};
    }
  }
  // From here the stream owns the descriptor, and fclose closes both.
  r.file = ::fdopen(fd, "wb");
  if (!r.file) {
    ::close(fd);
    if (!r.temp.empty()) ::unlink(r.temp.c_str());
    return Error{"cannot write the report " + said};
  }
  return r;
}

// The descriptor still belongs to the report and is valid only until the report is finished or
// discarded.
int ScanOutput::reportFd() const { return report_ ? ::fileno(report_->file) : -1; }

void ScanOutput::discardReport() {
  if (!report_) return;
  std::fclose(report_->file);
  if (!report_->temp.empty()) ::unlink(report_->temp.c_str());
  report_.reset();
}

namespace {

// Gives an unnamed file a hidden name in dir: a link to it where /proc allows, else a copy.
bool nameUnnamed(int fd, const fs::path& dir, const std::string& name, fs::path& named) {
  const std::string fdPath = "/proc/self/fd/" + std::to_string(fd);
  // linkat never replaces an existing name, so a taken one leads to the next number; any other
  // error ends the search.
  for (int i = 0; i < 100; ++i) {
    fs::path candidate = dir / ("." + name + "." + std::to_string(::getpid()) + "." + std::to_string(i));
    if (::linkat(AT_FDCWD, fdPath.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      named = candidate;
      return true;
    }
    if (errno != EEXIST) break;
  }
  std::string pattern = (dir / ("." + name + ".XXXXXX")).string();
  int out = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (out < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && ::fchmod(out, st.st_mode & 07777) == 0;
  char buf[1 << 16];
  for (off_t at = 0; ok;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = writeAll(out, buf, std::size_t(n));
    at += n;
  }
  ok = ok && ::fsync(out) == 0;
  const int err = errno;
  if (::close(out) != 0) ok = false;
  if (!ok) {
    ::unlink(pattern.c_str());
    errno = err;
    return false;
  }
  named = pattern;
  return true;
}

}  // namespace

// The order matters: flush, sync, name, close, rename, then sync the folder. Up to the rename the
// target is untouched, so a failure leaves the previous report in place. Without a report this
// succeeds.
Result<void> ScanOutput::finishReport() {
  if (!report_) return {};
  ReportFile r = std::move(*report_);
  report_.reset();
  const fs::path dir = r.target.parent_path().empty() ? fs::path(".") : r.target.parent_path();
  // The error number is passed by value, since fclose and unlink may overwrite errno.
  auto failed = [&](int err) -> Result<void> {
    if (r.file) std::fclose(r.file);
    if (!r.temp.empty()) ::unlink(r.temp.c_str());
    return Error{"the report " + r.shown + " could not be written (" +
                 std::strerror(err) + ") - the previous one is kept"};
  };
  // ferror also catches a write that failed earlier, whose errno may be long gone; EIO stands in
  // when errno is 0.
  if (std::fflush(r.file) != 0 || std::ferror(r.file)) return failed(errno ? errno : EIO);
  // EINVAL means that this kind of file cannot be synced, which is not taken as a failed write.
  if (::fsync(::fileno(r.file)) != 0 && errno != EINVAL) return failed(errno);
  if (r.temp.empty() && !nameUnnamed(::fileno(r.file), dir, r.target.filename().string(), r.temp))
    return failed(errno);
  const int closed = std::fclose(r.file);
  // Cleared so that failed() does not close the stream a second time.
  r.file = nullptr;
  if (closed != 0) return failed(errno);
  if (::rename(r.temp.c_str(), r.target.c_str()) != 0) return failed(errno);
  // The new name itself is written down before the scanner says it is done.
  syncFolder(dir);
  return {};
}

void ScanOutput::clearProgress() {
  // The 79 blanks below match the width drawProgress pads to, so they cover the whole drawn line.
  if (!progressShown_) return;
  std::fputs("\r", screen_);
  std::fputs(std::string(79, ' ').c_str(), screen_);
  std::fputs("\r", screen_);
  progressShown_ = false;
}

void ScanOutput::line(std::string_view text) {
  reportLine(text);
  screenLine(text);
}

// Write errors are not checked here; they stay on the stream until finishReport asks for them.
void ScanOutput::reportLine(std::string_view text) {
  if (!report_) return;
  std::fputs(toCodePage437(reportSafe(text)).c_str(), report_->file);
  std::fputs("\r\n", report_->file);
}

std::string ScanOutput::shown(std::string_view text) const {
  return style_ == ScreenStyle::Dos ? validUtf8(reportSafe(text)) : escapedText(text);
}

// The log gets the same text as the screen, but ends its lines with a bare LF in both styles.
void ScanOutput::screenLine(std::string_view text) {
  const std::string line = shown(text);
  if (log_) {
    std::fputs(line.c_str(), log_);
    std::fputc('\n', log_);
  }
  toScreen(line);
}

void ScanOutput::toScreen(const std::string& text) {
  clearProgress();
  std::fputs(text.c_str(), screen_);
  std::fputs(style_ == ScreenStyle::Dos ? "\r\n" : "\n", screen_);
  std::fflush(screen_);
}

void ScanOutput::progress(std::string_view current, std::uint64_t files, std::uint64_t bytes,
                          std::uint64_t infected) {
  // The values are stored even when it is too soon to redraw, so that tick can later show the
  // newest ones. After a wipe the line is redrawn at once.
  if (!terminal_) return;
  current_.assign(current);
  files_ = files;
  bytes_ = bytes;
  infected_ = infected;
  auto now = std::chrono::steady_clock::now();
  if (progressShown_ && now - lastProgress_ < std::chrono::milliseconds(250)) return;
  drawProgress(now);
}

// Redraws from the stored values, so the elapsed time moves on while one long file is being
// scanned. Nothing is drawn before progress has given a name.
void ScanOutput::tick() {
  if (!terminal_ || current_.empty()) return;
  auto now = std::chrono::steady_clock::now();
  if (now - lastProgress_ >= std::chrono::milliseconds(250)) drawProgress(now);
}

void ScanOutput::drawProgress(std::chrono::steady_clock::time_point now) {
  lastProgress_ = now;
  const double secs = std::chrono::duration<double>(now - start_).count();
  auto shown = progressText(files_, bytes_, infected_, secs, this->shown(current_), 79);
  // Padded with blanks: the front end's console and a dumb terminal wipe the rest alike.
  std::size_t cells = 0;
  // Counts characters by leaving out UTF-8 continuation bytes: 79 bytes holding one two-byte
  // character make 78 cells and get one blank.
  for (char c : shown) cells += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  shown.append(cells < 79 ? 79 - cells : 0, ' ');
  std::fputs("\r", screen_);
  std::fputs(shown.c_str(), screen_);
  // Leaves the cursor at the start of the line, so the next drawing goes over this one.
  std::fputs("\r", screen_);
  std::fflush(screen_);
  progressShown_ = true;
}

}  // namespace fenru::scanner
