/*
 * Reads and writes DOS-style text files through one stdio handle, turning each refusal into a
 * thrown Failure. Names pass through resolveName first; the open functions then close whatever was
 * open, check the target and hand the handle to adopt. Reading goes through peekByte and skipByte,
 * which share the buffer, the logical position and the Ctrl-Z flag, and readItem and readChar are
 * built on them. Writing goes through writeLine, whose last errors surface in closeAllFiles.
 * writeWhole, stamp and version work by name and leave the open file alone.
 */
#include "frame/open_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "dos/sync_folder.h"

namespace fenru {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr int kEnd = -1;
constexpr char kCtrlZ = 0x1A;

using enum FailureKind;
[[noreturn]] void fail(FailureKind kind) { throw Failure{kind}; }

}  // namespace

OpenFile::OpenFile(const dos::DriveMap& drives, HandlerSlot& handler)
    : drives_(drives), handler_(handler), buf_(kBufferSize) {}

// Closes directly because closeAllFiles can throw, and an exception leaving a destructor ends the
// process. A flush error is lost here, so a writer that must hear of a full disk calls
// closeAllFiles first.
OpenFile::~OpenFile() {
  if (file_) std::fclose(file_);
}

// ---- names ----------------------------------------------------------------------------------

std::optional<dos::Resolved> resolveName(const dos::DriveMap& drives,
                                                const std::string& name) {
  auto cwd = dos::locate(drives, std::filesystem::current_path());
  if (!cwd) return std::nullopt;
  auto r = dos::resolve(drives, *cwd, name);
  if (!r) return std::nullopt;
  return *r;
}

// Every refusal of the path itself is "Path not found".
static dos::Resolved resolveOrFail(const dos::DriveMap& drives, const std::string& name) {
  auto r = resolveName(drives, name);
  if (!r) fail(kPathNotFound);
  return *r;
}

std::filesystem::path OpenFile::hostPath(const std::string& name) const {
  return resolveOrFail(drives_, name).host;
}

// ---- opening and closing --------------------------------------------------------------------

void OpenFile::openForReading(const std::string& name) {
  // Closing comes before the name is looked at, so a failed open still leaves the earlier file
  // closed. If closing reports a full disk, the new file isn't opened at all.
  closeAllFiles();
  dos::Resolved r = resolveOrFail(drives_, name);
  std::filesystem::path host = r.isNulDevice ? std::filesystem::path("/dev/null") : r.host;
  if (!r.isNulDevice) {
    if (!r.exists) fail(kFileNotFound);
    // Folders are refused here because on Linux fopen in "rb" mode accepts one and only the later
    // read fails.
    if (r.isFolder) fail(kPathFileAccess);
  }
  std::FILE* f = std::fopen(host.c_str(), "rb");
  if (!f) {
    switch (errno) {
      case EACCES: case EPERM: fail(kPermissionDenied);
      case EMFILE: case ENFILE: fail(kTooManyFiles);
      case ENOMEM: fail(kOutOfMemory);
      default: fail(kFileNotFound);
    }
  }
  adopt(f, false);
}

void OpenFile::openForWriting(const std::string& name) {
  closeAllFiles();
  dos::Resolved r = resolveOrFail(drives_, name);
  std::filesystem::path host = r.isNulDevice ? std::filesystem::path("/dev/null") : r.host;
  if (!r.isNulDevice && r.exists) {
    if (r.isFolder) fail(kPathFileAccess);
    // A read-only file is one without write permission, even for a user that could write it.
    struct stat st {};
    if (::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))
      fail(kPermissionDenied);
  }
  std::FILE* f = std::fopen(host.c_str(), "wb");
  if (!f) {
    switch (errno) {
      case EACCES: case EPERM: case EROFS: fail(kPermissionDenied);
      case EISDIR: fail(kPathFileAccess);
      case ENOENT: case ENOTDIR: fail(kPathNotFound);
      case ENOMEM: fail(kOutOfMemory);
      default: fail(kTooManyFiles);  // EMFILE, ENFILE, ENOSPC, EDQUOT: nothing can be created
    }
  }
  adopt(f, true);
}

// The freshly opened file becomes the one open file, positioned at its start.
void OpenFile::adopt(std::FILE* f, bool writing) {
  file_ = f;
  writing_ = writing;
  ctrlZ_ = false;
  pos_ = 0;
  bufPos_ = bufLen_ = 0;
}

void OpenFile::probeFile(const std::string& name) {
  openForReading(name);
  closeAllFiles();
}

// Does nothing when no file is open, so it can be called again after a failed open or close. The
// members are cleared before anything can throw, which leaves the object closed even on failure
// and keeps the destructor from closing the handle twice.
void OpenFile::closeAllFiles() {
  if (!file_) return;
  std::FILE* f = file_;
  bool wasWriting = writing_;
  file_ = nullptr;
  writing_ = false;
  bufPos_ = bufLen_ = 0;
  bool reported = writeFailed_;
  writeFailed_ = false;
  // Flush and close are separate statements, so the handle is released even when the flush fails.
  // Either failure counts, but only for a written file whose error writeLine hasn't already
  // thrown.
  bool flushed = !wasWriting || std::fflush(f) == 0;
  bool closed = std::fclose(f) == 0;
  if (wasWriting && !reported && !(flushed && closed)) fail(kDiskFull);
}

// Any Failure counts as absent, so a folder or a file without read permission gives false too. The
// probe closes a file that was open before, and a handler attached earlier is gone afterwards.
bool OpenFile::present(const std::string& name) {
  try {
    probeFile(name);
  } catch (const Failure&) {
    closeAllFiles();
    handler_.detachHandler();
    return false;
  }
  handler_.detachHandler();
  return true;
}

// ---- reading --------------------------------------------------------------------------------

// The next byte without consuming it; kEnd at the end of the data or at a Ctrl-Z.
int OpenFile::peekByte() {
  if (!file_ || writing_ || ctrlZ_) return kEnd;
  if (bufPos_ == bufLen_) {
    bufLen_ = std::fread(buf_.data(), 1, buf_.size(), file_);
    bufPos_ = 0;
    if (bufLen_ == 0) return kEnd;
  }
  char c = buf_[bufPos_];
  if (c == kCtrlZ) {
    ctrlZ_ = true;  // nothing from here on is data, whatever follows
    return kEnd;
  }
  // The cast keeps byte 0xFF at 255; as a signed char it would be -1 and look like kEnd.
  return static_cast<unsigned char>(c);
}

// Valid only right after peekByte returned a byte, since it does not check the buffer's bounds
// itself. pos_ counts consumed bytes, while the stdio position may be up to a whole buffer ahead.
void OpenFile::skipByte() {
  ++bufPos_;
  ++pos_;
}

std::string OpenFile::readChar() {
  if (!file_ || writing_) fail(kIllegalFunctionCall);
  int c = peekByte();
  if (c == kEnd) fail(kPastEnd);
  skipByte();
  return std::string(1, static_cast<char>(c));
}

// Fills the buffer if needed but consumes nothing. Also true when no file is open for reading.
bool OpenFile::atEndOfFile() { return peekByte() == kEnd; }

// Items end at a comma, a CR with or without LF, or the end of the data. "a,,b" gives "a", "" and
// "b"; the end fails only when no byte is left to start an item, so a last line without CR LF is
// still read.
std::string OpenFile::readItem() {
  if (!file_ || writing_) fail(kIllegalFunctionCall);
  int c;
  while ((c = peekByte()) == ' ') skipByte();
  if (c == kEnd) fail(kPastEnd);

  std::string item;
  if (c == '"') {
    skipByte();
    // Commas and line ends inside quotes are data; only zero bytes are dropped. A missing closing
    // quote makes the item run to the end of the data.
    while ((c = peekByte()) != kEnd && c != '"') {
      if (c != 0) item += static_cast<char>(c);
      skipByte();
    }
    if (c == '"') skipByte();
    while ((c = peekByte()) == ' ') skipByte();
    if (c == ',') {
      skipByte();
    } else if (c == '\r') {
      skipByte();
      if (peekByte() == '\n') skipByte();
    }
    return item;
  }

  for (;;) {
    c = peekByte();
    if (c == kEnd) break;
    skipByte();
    if (c == ',') break;
    if (c == '\r') {
      if (peekByte() == '\n') skipByte();
      break;
    }
    // A line feed alone doesn't end the item: "ab", LF, "cd" and a comma read as "abcd".
    if (c == '\n') {
      // A run of LFs is dropped, and one CR right after it with them.
      while (peekByte() == '\n') skipByte();
      if (peekByte() == '\r') skipByte();
      continue;
    }
    if (c == 0) continue;
    item += static_cast<char>(c);
  }
  // Tabs are trimmed in front but kept at the end, where only blanks go.
  std::size_t first = item.find_first_not_of(" \t\n");
  if (first == std::string::npos) return "";
  std::size_t last = item.find_last_not_of(' ');
  return item.substr(first, last - first + 1);
}

std::uint64_t OpenFile::tell() const { return pos_; }

void OpenFile::seek(std::uint64_t offset) {
  if (!file_ || writing_) fail(kIllegalFunctionCall);
  if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) fail(kIllegalFunctionCall);
  pos_ = offset;
  // The buffered bytes belong to the old offset, and a Ctrl-Z already met may lie beyond the new
  // one, so both are forgotten.
  bufPos_ = bufLen_ = 0;
  ctrlZ_ = false;
}

std::optional<OpenFile::Stamp> OpenFile::stamp(const std::string& name) {
  auto r = resolveName(drives_, name);
  if (!r || !r->exists || r->isFolder) return std::nullopt;
  struct stat st {};
  if (::stat(r->host.c_str(), &st) != 0) return std::nullopt;
  return Stamp{static_cast<std::uint64_t>(st.st_size),
               static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

std::optional<OpenFile::Version> OpenFile::version(const std::string& name) {
  auto r = resolveName(drives_, name);
  if (!r || !r->exists || r->isFolder) return std::nullopt;
  // The watch first: a change while the file is then read shows in the next version.
  const std::uint64_t changes = watch_.look(r->host);
  auto st = stamp(name);
  if (!st) return std::nullopt;
  return Version{*st, changes};
}

// ---- writing --------------------------------------------------------------------------------

void OpenFile::writeLine(const std::string& text) {
  if (!file_ || !writing_) fail(kIllegalFunctionCall);
  // stdio buffers the text, so a full disk may show only at a later line or at closing.
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() ||
      std::fwrite("\r\n", 1, 2, file_) != 2) {
    writeFailed_ = true;
    fail(kDiskFull);
  }
}

namespace {

// Every byte of data to fd; false with errno set when the disk refused some.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A short write is normal: if 4 of 10 bytes went out, the loop goes on with the other 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

void OpenFile::writeWhole(const std::string& name, const std::vector<std::string>& lines) {
  dos::Resolved r = resolveOrFail(drives_, name);
  if (r.isNulDevice) return;
  if (r.exists) {
    if (r.isFolder) fail(kPathFileAccess);
    struct stat st {};
    if (::stat(r.host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))
      fail(kPermissionDenied);
  }
  // A host name DOS does not see, so no command meets a half-written file.
  const std::filesystem::path temp = r.host.parent_path() / ("." + r.host.filename().string() + ".new");
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    switch (errno) {
      case EACCES: case EPERM: case EROFS: fail(kPermissionDenied);
      case ENOENT: case ENOTDIR: fail(kPathNotFound);
      case ENOSPC: case EDQUOT: fail(kDiskFull);
      default: fail(kTooManyFiles);
    }
  }
  std::string data;
  for (const std::string& line : lines) data.append(line).append("\r\n");
  // The data must be on disk before the rename, or a crash could leave the name on an incomplete
  // file.
  bool ok = writeAll(fd, data) && ::fsync(fd) == 0;
  // close stands first so that it runs even after a failed write.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), r.host.c_str()) != 0) {
    std::error_code ec;
    // The error_code overload doesn't throw, so a failed removal cannot replace the "Disk full"
    // failure.
    std::filesystem::remove(temp, ec);
    fail(kDiskFull);
  }
  // The new name reaches the disk too.
  syncFolder(r.host.parent_path());
}

}  // namespace fenru
