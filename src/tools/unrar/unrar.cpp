#include "tools/unrar/unrar.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "dos/drive_map.h"
#include "dos/unique_fd.h"

namespace fenru::unrar {

namespace {

constexpr std::size_t kBlock = 64 * 1024;

std::vector<std::string_view> components(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      if (i > start) parts.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// The name of an entry of the folder that equals name ignoring case (DOS sees one file).
std::optional<std::string> findInFolder(int dirFd, const std::string& name) {
  int dupFd = ::dup(dirFd);
  if (dupFd < 0) return std::nullopt;
  DIR* d = ::fdopendir(dupFd);
  if (!d) {
    ::close(dupFd);
    return std::nullopt;
  }
  std::optional<std::string> found;
  std::string want = dos::upperCase(name);
  while (dirent* e = ::readdir(d)) {
    if (dos::upperCase(e->d_name) == want) {
      found = e->d_name;
      if (found == name) break;  // an exact match beats a case-folded one
    }
  }
  ::closedir(d);
  return found;
}

// The archive as the user named it, or its one case-insensitive match in its folder.
std::string locateArchive(const std::string& archive) {
  struct stat st {};
  if (::stat(archive.c_str(), &st) == 0) return archive;
  std::filesystem::path p(archive);
  std::filesystem::path folder = p.has_parent_path() ? p.parent_path() : ".";
  if (auto e = dos::findEntry(folder, p.filename().string())) return (folder / *e).string();
  return archive;
}

// DOS runs a .EXE or .COM by its name alone; the host needs the execute bit for that.
bool isProgramName(const std::string& name) {
  std::string u = dos::upperCase(name);
  return u.ends_with(".EXE") || u.ends_with(".COM");
}

struct Written {
  bool ok = false;
  std::string error;
  bool archiveBroken = false;  // the archive itself failed to read: nothing after it can be
};

// Copies the member's data into a fresh hidden file beside the target and renames it over
// the target: a link of that name is replaced, never followed, and a failed write leaves the
// old file whole.
Written writeMember(archive* a, archive_entry* entry, int dirFd, const std::string& name,
                    long serial) {
  std::string temp = ".unrar-" + std::to_string(::getpid()) + "-" + std::to_string(serial);
  UniqueFd out(::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  isProgramName(name) ? 0777 : 0666));
  if (out.get() < 0) return {false, std::strerror(errno), false};
  auto fail = [&](std::string why, bool archiveBroken = false) {
    out.reset();
    ::unlinkat(dirFd, temp.c_str(), 0);
    return Written{false, std::move(why), archiveBroken};
  };
  std::vector<char> buf(kBlock);
  for (;;) {
    la_ssize_t n = archive_read_data(a, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) return fail(archive_error_string(a) ? archive_error_string(a) : "read error", true);
    for (la_ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out.get(), buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(std::strerror(errno));
      }
      done += w;
    }
  }
  if (archive_entry_mtime_is_set(entry)) {
    timespec times[2] = {{0, UTIME_OMIT}, {archive_entry_mtime(entry), 0}};
    ::futimens(out.get(), times);
  }
  if (::close(out.release()) != 0) return fail(std::strerror(errno));
  if (::renameat(dirFd, temp.c_str(), dirFd, name.c_str()) != 0) {
    std::string why = errno == EISDIR ? "a folder has that name" : std::strerror(errno);
    ::unlinkat(dirFd, temp.c_str(), 0);
    return {false, why, false};
  }
  return {true, "", false};
}

std::string padded(std::string_view s, std::size_t width) {
  std::string out(s);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

}  // namespace

Target targetFor(std::string_view memberName) {
  auto refuse = [](std::string why) { return Target{Target::Kind::Refused, "", std::move(why)}; };
  if (memberName.empty()) return refuse("empty name");
  if (memberName.front() == '/' || memberName.front() == '\\') return refuse("absolute path");
  if (memberName.size() >= 2 && memberName[1] == ':') return refuse("absolute path");
  auto parts = components(memberName);
  for (std::string_view part : parts)
    if (part == "..") return refuse("path leaves the folder");
  bool folder = memberName.back() == '/' || memberName.back() == '\\';
  if (parts.empty()) return folder ? Target{Target::Kind::Folder, "", ""} : refuse("empty name");
  if (folder) return Target{Target::Kind::Folder, "", ""};
  std::string_view base = parts.back();
  if (!dos::isValid83(base)) return refuse("not a DOS file name");
  return Target{Target::Kind::File, std::string(base), ""};
}

Report extractFlat(const std::filesystem::path& folder, const std::string& archiveName) {
  Report report;
  UniqueFd dirFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() < 0) {
    report.failed = true;
    report.lines.push_back("Cannot open the current folder: " + std::string(std::strerror(errno)));
    return report;
  }

  archive* a = archive_read_new();
  archive_read_support_format_rar(a);
  archive_read_support_format_rar5(a);
  std::string path = locateArchive(archiveName);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    report.failed = true;
    report.lines.push_back("Cannot find " + archiveName);
    archive_read_free(a);
    return report;
  }
  if (archive_read_open_filename(a, path.c_str(), kBlock) != ARCHIVE_OK) {
    const char* why = archive_error_string(a);
    report.failed = true;
    report.lines.push_back("Cannot open " + archiveName + ": " +
                           (why ? why : "not a RAR archive"));
    archive_read_free(a);
    return report;
  }
  report.lines.push_back("Extracting from " + archiveName);
  report.lines.push_back("");

  long serial = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      const char* why = archive_error_string(a);
      report.failed = true;
      report.lines.push_back(std::string("Archive damaged: ") + (why ? why : "read error"));
      break;
    }
    const char* stored = archive_entry_pathname(entry);
    std::string member = stored ? stored : "";
    Target t = stored ? targetFor(member) : Target{Target::Kind::Refused, "", "unreadable name"};
    // RAR stores a folder under its bare name, without a trailing separator.
    if (t.kind == Target::Kind::Folder || archive_entry_filetype(entry) == AE_IFDIR) continue;
    if (t.kind == Target::Kind::File && archive_entry_filetype(entry) != AE_IFREG)
      t = Target{Target::Kind::Refused, "", "not a plain file"};
    if (t.kind == Target::Kind::Refused) {
      ++report.refused;
      report.lines.push_back("Refused     " + padded(member, 20) + " " + t.reason);
      continue;
    }
    // A file DOS already sees under this name is replaced; a new one gets the upper-case name.
    std::string name = findInFolder(dirFd.get(), t.name).value_or(dos::upperCase(t.name));
    Written w = writeMember(a, entry, dirFd.get(), name, serial++);
    if (!w.ok) {
      report.failed = true;
      report.lines.push_back("Failed      " + padded(name, 20) + " " + w.error);
      // Only a read error of the archive stops the run; a file we could not place does not.
      if (w.archiveBroken) break;
      continue;
    }
    ++report.extracted;
    report.lines.push_back("Extracting  " + padded(name, 20) + " OK");
  }
  archive_read_free(a);

  report.lines.push_back("");
  if (report.allExtracted()) {
    report.lines.push_back("All OK: " + std::to_string(report.extracted) + " file(s) extracted");
  } else {
    report.lines.push_back(std::to_string(report.extracted) + " file(s) extracted, " +
                           std::to_string(report.refused) + " refused" +
                           (report.failed ? ", errors occurred" : ""));
  }
  return report;
}

}  // namespace fenru::unrar
