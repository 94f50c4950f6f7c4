// COPY: plain copies, wildcards, concatenation (a+b, wildcards into one file), ASCII and
// binary modes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "dos/attributes.h"
#include "dos/folder_listing.h"
#include "dos/wildcard.h"
#include "shell/command_line.h"
#include "shell/commands.h"
#include "shell/file_helpers.h"
#include "shell/messages.h"

namespace fenru::shell {

namespace {

constexpr char kCtrlZ = 0x1A;

struct Options {
  std::vector<std::string> sources;
  std::optional<std::string> destination;
  bool ascii = false, binary = false;
  std::optional<bool> confirm;  // /-Y or /Y
};

// Names after a '+' are sources joined to the ones before; the one name that is not is the
// destination.
Options optionsOf(const Args& a) {
  Options o;
  for (const auto& sw : a.switches) {
    if (sw == "/A") o.ascii = true, o.binary = false;
    else if (sw == "/B") o.binary = true, o.ascii = false;
    else if (sw == "/Y") o.confirm = false;
    else if (sw == "/-Y") o.confirm = true;
  }
  for (std::size_t i = 0; i < a.names.size(); ++i) {
    if (i > 0 && !a.joined[i]) o.destination = a.names[i];
    else o.sources.push_back(a.names[i]);
  }
  return o;
}

enum class Outcome { Ok, ReadError, DiskFull, WriteError };

// Appends src to fd; in ASCII mode only what stands before the first Ctrl-Z.
Outcome appendData(int out, const fs::path& src, bool ascii) {
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Outcome::ReadError;
  Outcome result = Outcome::Ok;
  if (!ascii) {
    // The kernel copies without a trip through user space where it can.
    for (;;) {
      ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n > 0) continue;
      if (n == 0) {
        ::close(in);
        return Outcome::Ok;
      }
      if (errno == ENOSPC || errno == EDQUOT) {
        ::close(in);
        return Outcome::DiskFull;
      }
      break;  // not supported between these files: copy by hand below
    }
  }
  static thread_local char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = Outcome::ReadError;
      break;
    }
    if (n == 0) break;
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    bool stop = false;
    if (ascii) {
      std::size_t z = chunk.find(kCtrlZ);
      if (z != std::string_view::npos) chunk = chunk.substr(0, z), stop = true;
    }
    while (!chunk.empty()) {
      ssize_t w = ::write(out, chunk.data(), chunk.size());
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ::close(in);
        return errno == ENOSPC || errno == EDQUOT ? Outcome::DiskFull : Outcome::WriteError;
      }
      chunk.remove_prefix(static_cast<std::size_t>(w));
    }
    if (stop) break;
  }
  ::close(in);
  return result;
}

// Opens a destination for writing. A link in its place is replaced, never written through,
// so a copy cannot reach outside the drive.
int openDestination(const fs::path& dst) {
  struct stat st {};
  if (::lstat(dst.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(dst.c_str());
  return ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
}

class Copier {
 public:
  Copier(Session& s, const Streams& io, const Options& o) : s_(s), io_(io), o_(o) {
    if (o.confirm) {
      confirm_ = *o.confirm;
    } else {
      // At the prompt COPY asks before it overwrites; batch files and /C lines never do.
      std::string copycmd = dos::upperCase(s.env.getIgnoreCase("COPYCMD").value_or(""));
      confirm_ = s.atPrompt;
      if (copycmd.find("/-Y") != std::string::npos) confirm_ = true;
      else if (copycmd.find("/Y") != std::string::npos) confirm_ = false;
    }
  }

  int run() {
    if (o_.sources.size() > 1) return concatenate();
    return copyEach();
  }

 private:
  struct Source {
    fs::path host;
    std::string shown;  // typed path and name, for the listing
    std::string name;   // host name
  };

  // The count ends every COPY, whatever the outcome.
  int finish(int status) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%9d file(s) copied", copied_);
    io_.line(buf);
    return status;
  }

  int fail(std::string_view message) {
    io_.error(message);
    return finish(1);
  }

  // The files one source names: nullopt when the path itself is bad (message given).
  std::optional<std::vector<Source>> expand(const std::string& text, bool& wild) {
    auto r = s_.resolve(text);
    if (!r) {
      io_.error(r.error().message);
      return std::nullopt;
    }
    dos::Location folder = r->folder;
    std::string pattern = r->name;
    std::string prefix = typedPrefix(text);
    wild = dos::hasWildcards(pattern);
    if (r->exists && r->isFolder) {
      folder = folderOf(*r);
      pattern = "*.*";
      wild = true;
      if (!r->name.empty()) prefix = text + (text.back() == '\\' ? "" : "\\");
    }
    std::vector<Source> out;
    if (r->isNulDevice) return out;
    const fs::path host = *dos::hostFolder(s_.drives, folder);
    if (!wild) {
      // One named file: no need to read the whole folder.
      if (!r->exists || !isFile(r->host) || !dos::isValid83(r->name)) return out;
      dos::Attributes a = dos::getAttributes(r->host);
      if (!a.hidden && !a.system) out.push_back({r->host, prefix + dos::upperCase(r->name), r->name});
      return out;
    }
    for (auto& e : dos::matchEntries(host, pattern, {}))
      out.push_back({host / e.name, prefix + dos::upperCase(e.name), e.name});
    return out;
  }

  struct Target {
    fs::path host;
    dos::Location folder;
    bool isFolder = false;
    bool isPattern = false;
    bool isNul = false;
    std::string name;
  };

  std::optional<Target> destination() {
    Target t;
    auto r = s_.resolve(o_.destination ? *o_.destination : std::string("."));
    if (!r) {
      io_.error(r.error().message);
      return std::nullopt;
    }
    t.isNul = r->isNulDevice;
    if (r->exists && r->isFolder) {
      // A folder that is a link out of the drive is not written into.
      if (!dos::staysInDrive(s_.drives, r->drive, r->host)) {
        io_.error(msg::kAccessDenied);
        return std::nullopt;
      }
      t.isFolder = true;
      t.folder = folderOf(*r);
      t.host = r->host;
      return t;
    }
    t.folder = r->folder;
    t.host = *dos::hostFolder(s_.drives, r->folder);
    t.isPattern = dos::hasWildcards(r->name);
    t.name = r->exists ? r->name : dos::newDosName(r->name);
    return t;
  }

  // The host file a source lands in: an existing entry of that name keeps its spelling.
  fs::path landing(const Target& t, const std::string& sourceName) {
    if (t.isNul) return "/dev/null";
    if (!t.isFolder && !t.isPattern) return t.host / t.name;
    std::string name = t.isPattern ? renamedName(sourceName, dos::newDosName(t.name))
                                   : dos::newDosName(sourceName);
    if (auto existing = dos::findEntry(t.host, name)) name = *existing;
    return t.host / name;
  }

  bool mayOverwrite(const fs::path& dst, const dos::Location& folder) {
    struct stat st {};
    if (!confirm_ || all_ || ::lstat(dst.c_str(), &st) != 0) return true;
    for (;;) {
      io_.write("Overwrite " + dosPathOf(folder, dst.filename().string()) + " (Yes/No/All)?");
      auto answer = readLine(io_.in);
      // A terminal shows the typed answer and its line end; anything else gets one here.
      if (!answer || !::isatty(io_.in)) io_.write("\r\n");
      if (!answer) return false;
      std::string a = dos::upperCase(trimBlanks(*answer));
      if (a.empty()) continue;
      if (a[0] == 'A') all_ = true;
      if (a[0] == 'Y' || a[0] == 'A') return true;
      if (a[0] == 'N') return false;
    }
  }

  // One whole file onto another: bytes, run permission, attributes and date go along.
  bool copyOne(const Source& src, const fs::path& dst, bool nul) {
    if (nul) {
      ++copied_;
      return true;
    }
    if (isReadOnly(dst)) {
      io_.error(msg::kAccessDenied);
      return true;
    }
    struct stat st {};
    if (::stat(src.host.c_str(), &st) != 0) {
      io_.error(msg::about(msg::kFileNotFound, src.shown));
      return true;
    }
    int out = openDestination(dst);
    if (out < 0) {
      io_.error(errno == ENOSPC ? msg::kDiskFull : msg::kAccessDenied);
      return errno != ENOSPC;
    }
    Outcome done = appendData(out, src.host, o_.ascii);
    if (done == Outcome::Ok && o_.ascii && ::write(out, &kCtrlZ, 1) != 1) done = Outcome::DiskFull;
    if (done != Outcome::Ok) {
      ::close(out);
      ::unlink(dst.c_str());
      if (done == Outcome::DiskFull) {
        io_.error(msg::kDiskFull);
        return false;
      }
      io_.error(msg::about(msg::kFileNotFound, src.shown));
      return true;
    }
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    ::fchmod(out, st.st_mode & 0777);
    ::close(out);
    dos::Attributes a = dos::getAttributes(src.host);
    if (a.hidden || a.system || a.archive) {
      dos::setAttributes(dst, a);
    } else {
      dos::forgetAttributes(dst);
    }
    ++copied_;
    return true;
  }

  int copyEach() {
    if (auto r = s_.resolve(o_.sources[0]); r && r->isNulDevice) return copyNothing();
    bool wild = false;
    auto sources = expand(o_.sources[0], wild);
    if (!sources) return finish(1);
    if (sources->empty()) return fail(msg::about(msg::kFileNotFound, dos::upperCase(o_.sources[0])));
    auto target = destination();
    if (!target) return finish(1);
    // Many files into one named file are joined, as a+b would be.
    if (wild && !target->isFolder && !target->isPattern && !target->isNul) {
      return join(*sources, *target, !o_.binary);
    }
    for (const auto& src : *sources) {
      if (wild) io_.line(src.shown);
      fs::path dst = landing(*target, src.name);
      if (!target->isNul && sameFile(src.host, dst)) {
        io_.error(msg::kCopiedOntoItself);
        continue;
      }
      if (!target->isNul && !mayOverwrite(dst, target->folder)) continue;
      if (!copyOne(src, dst, target->isNul)) break;
    }
    return finish(copied_ ? 0 : 1);
  }

  // COPY NUL FILE: an empty file.
  int copyNothing() {
    auto target = destination();
    if (!target) return finish(1);
    if (!target->isNul) {
      if (target->isFolder || target->isPattern) return fail(msg::about(msg::kFileNotFound, "NUL"));
      const fs::path dst = target->host / target->name;
      if (isReadOnly(dst)) return fail(msg::kAccessDenied);
      if (!writeText(dst, "")) return fail(msg::kAccessDenied);
    }
    ++copied_;
    return finish(0);
  }

  int concatenate() {
    std::vector<Source> all;
    for (const auto& text : o_.sources) {
      bool wild = false;
      auto sources = expand(text, wild);
      if (!sources) return finish(1);
      all.insert(all.end(), sources->begin(), sources->end());
    }
    if (all.empty()) return fail(msg::about(msg::kFileNotFound, dos::upperCase(o_.sources[0])));
    Target target;
    if (o_.destination) {
      auto t = destination();
      if (!t) return finish(1);
      target = *t;
      if (target.isFolder) {
        target.host /= dos::newDosName(all[0].name);
        target.isFolder = false;
        target.name = target.host.filename().string();
        target.host = target.host.parent_path();
      }
    } else {
      // a+b with no destination adds b to the end of a.
      target.host = all[0].host.parent_path();
      target.name = all[0].name;
    }
    return join(all, target, !o_.binary);
  }

  int join(const std::vector<Source>& sources, const Target& target, bool ascii) {
    const fs::path dst = target.isNul ? fs::path("/dev/null") : target.host / target.name;
    const bool appending = !target.isNul && sameFile(sources[0].host, dst);
    if (!target.isNul && isReadOnly(dst)) return fail(msg::kAccessDenied);
    if (!appending && !target.isNul && !mayOverwrite(dst, target.folder)) return finish(0);
    int out = -1;
    if (target.isNul) {
      out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    } else if (appending) {
      if (!dos::staysInDrive(s_.drives, target.folder.drive, dst)) return fail(msg::kAccessDenied);
      out = ::open(dst.c_str(), O_RDWR | O_CLOEXEC);
      if (out >= 0 && ascii) {
        // Appending in ASCII mode starts over the first Ctrl-Z of the file.
        off_t end = ::lseek(out, 0, SEEK_END), cut = end;
        char buf[1 << 14];
        for (off_t at = 0; at < end && cut == end;) {
          ssize_t n = ::pread(out, buf, sizeof buf, at);
          if (n <= 0) break;
          if (const void* z = std::memchr(buf, kCtrlZ, static_cast<std::size_t>(n)))
            cut = at + (static_cast<const char*>(z) - buf);
          at += n;
        }
        if (cut != end && ::ftruncate(out, cut) != 0) cut = end;
        ::lseek(out, cut, SEEK_SET);
      } else if (out >= 0) {
        ::lseek(out, 0, SEEK_END);
      }
    } else {
      out = openDestination(dst);
    }
    if (out < 0) return fail(msg::kAccessDenied);
    bool first = true;
    for (const auto& src : sources) {
      io_.line(src.shown);
      if (appending && first) {
        first = false;
        continue;
      }
      first = false;
      if (!target.isNul && sameFile(src.host, dst)) {
        io_.error(msg::kContentLost);
        continue;
      }
      Outcome done = appendData(out, src.host, ascii);
      if (done == Outcome::DiskFull) {
        ::close(out);
        return fail(msg::kDiskFull);
      }
    }
    if (ascii && ::write(out, &kCtrlZ, 1) != 1) {
      ::close(out);
      return fail(msg::kDiskFull);
    }
    ::close(out);
    ++copied_;
    return finish(0);
  }

  Session& s_;
  const Streams& io_;
  const Options& o_;
  bool confirm_ = false;
  bool all_ = false;
  int copied_ = 0;
};

}  // namespace

int runCopy(Session& s, const Args& a, const Streams& io) {
  const Options options = optionsOf(a);
  return Copier(s, io, options).run();
}

}  // namespace fenru::shell
