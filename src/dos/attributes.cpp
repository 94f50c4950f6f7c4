/*
 * Keeps DOS attributes for host files: read-only lives in the file's write permission, while
 * hidden, system and archive live in a record file in the same folder. Reads load that folder's
 * records and search them by name. A change to the records reads them all, edits the list and
 * replaces the whole file through writeRecords.
 */
#include "dos/attributes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace fenru::dos {

namespace fs = std::filesystem;

namespace {

// One line per file with any of H, S, A set: "HSA NAME" (letters that are set, then the name).
using Records = std::vector<std::pair<std::string, Attributes>>;

Records readRecords(const fs::path& folder) {
  Records out;
  std::ifstream in(folder / kAttributeFile);
  std::string line;
  while (std::getline(in, line)) {
    std::size_t blank = line.find(' ');
    // Split at the first blank only, so names may contain blanks: "HA MY FILE" gives hidden and
    // archive for MY FILE. A line without a name is skipped.
    if (blank == std::string::npos || blank + 1 >= line.size()) continue;
    Attributes a;
    for (char c : line.substr(0, blank)) {
      if (c == 'H') a.hidden = true;
      if (c == 'S') a.system = true;
      if (c == 'A') a.archive = true;
    }
    out.emplace_back(line.substr(blank + 1), a);
  }
  return out;
}

bool writeRecords(const fs::path& folder, const Records& records) {
  const fs::path file = folder / kAttributeFile;
  std::error_code ec;
  // No records means no file; removing one that is already missing is not an error.
  if (records.empty()) {
    fs::remove(file, ec);
    return !ec;
  }
  // Written aside and renamed over, so a reader never sees half a file.
  const fs::path temp = folder / (std::string(kAttributeFile) + ".new");
  fs::remove(temp, ec);  // never written through a link someone left in its place
  {
    std::ofstream out(temp, std::ios::trunc);
    for (const auto& [name, a] : records) {
      out << (a.hidden ? "H" : "") << (a.system ? "S" : "") << (a.archive ? "A" : "") << ' '
          << name << '\n';
    }
    // Flushed and checked before the rename, so a failed write leaves the old records in place.
    if (!out.flush()) {
      fs::remove(temp, ec);
      return false;
    }
  }
  fs::rename(temp, file, ec);
  return !ec;
}

bool updateRecord(const fs::path& folder, const std::string& name, const Attributes* a) {
  Records records = readRecords(folder);
  // Drops the old entry first, duplicates included; a null pointer, or attributes without H, S or
  // A, add nothing back.
  std::erase_if(records, [&](const auto& r) { return r.first == name; });
  if (a && (a->hidden || a->system || a->archive)) records.emplace_back(name, *a);
  return writeRecords(folder, records);
}

bool sidecarExists(const fs::path& folder) {
  struct stat st {};
  return ::stat((folder / kAttributeFile).c_str(), &st) == 0;
}

}  // namespace

FolderAttributes FolderAttributes::load(const fs::path& folder) {
  FolderAttributes f;
  if (sidecarExists(folder)) f.records_ = readRecords(folder);
  return f;
}

Attributes FolderAttributes::of(std::string_view hostName) const {
  for (const auto& [name, a] : records_)
    if (name == hostName) return a;
  return {};
}

Attributes getAttributes(const fs::path& file) {
  Attributes a = FolderAttributes::load(file.parent_path()).of(file.filename().string());
  struct stat st {};
  a.readOnly = ::stat(file.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR);
  return a;
}

bool setAttributes(const fs::path& file, const Attributes& a) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  // Setting read-only clears the write bits of owner, group and others; clearing it gives back
  // only the owner's: 0664 becomes 0444, then 0644.
  mode_t mode = a.readOnly ? (st.st_mode & ~mode_t{0222}) : (st.st_mode | S_IWUSR);
  if ((mode & 07777) != (st.st_mode & 07777) && ::chmod(file.c_str(), mode & 07777) != 0)
    return false;
  const fs::path folder = file.parent_path();
  const std::string name = file.filename().string();
  Attributes old = FolderAttributes::load(folder).of(name);
  // The records do not hold read-only, so it is copied over and the comparison sees only H, S and
  // A; if those are unchanged, the record file is not rewritten.
  old.readOnly = a.readOnly;
  if (old == a) return true;
  return updateRecord(folder, name, &a);
}

void forgetAttributes(const fs::path& file) {
  const fs::path folder = file.parent_path();
  if (!sidecarExists(folder)) return;
  updateRecord(folder, file.filename().string(), nullptr);
}

void renameAttributes(const fs::path& from, const fs::path& to) {
  const fs::path folder = from.parent_path();
  if (!sidecarExists(folder)) return;
  Attributes a = FolderAttributes::load(folder).of(from.filename().string());
  Records records = readRecords(folder);
  // A record already under the new name goes too, or its flags could pass to the renamed file.
  std::erase_if(records, [&](const auto& r) {
    return r.first == from.filename().string() || r.first == to.filename().string();
  });
  if (a.hidden || a.system || a.archive) records.emplace_back(to.filename().string(), a);
  writeRecords(folder, records);
}

}  // namespace fenru::dos
