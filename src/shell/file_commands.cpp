// ERASE/DEL, RENAME/REN, MD/MKDIR and RD/RMDIR.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "dos/attributes.h"
#include "dos/folder_listing.h"
#include "dos/wildcard.h"
#include "shell/command_line.h"
#include "shell/commands.h"
#include "shell/file_helpers.h"
#include "shell/messages.h"

namespace fenru::shell {

int runErase(Session& s, const Args& p, const Streams& io) {
  const bool ask = p.has("/P");
  auto r = s.resolve(p.names[0]);
  if (!r) {
    io.error(r.error().message);
    return 1;
  }
  if (r->isNulDevice) return 0;
  dos::Location folder = r->folder;
  std::string pattern = r->name;
  if (r->exists && r->isFolder) {
    // A folder that is a link out of the drive is not emptied.
    if (!dos::staysInDrive(s.drives, r->drive, r->host)) {
      io.error(msg::kAccessDenied);
      return 1;
    }
    folder = folderOf(*r);
    pattern = "*.*";
  }
  if (!ask && dos::to83Key(pattern) == std::string(11, '?')) {
    if (!askYesNo(io.in, io.out, msg::kDeleteAll))
      return 0;
  }
  const fs::path host = *dos::hostFolder(s.drives, folder);
  auto matches = dos::matchEntries(host, pattern, {});
  if (matches.empty()) {
    io.error(msg::kFileNotFound);
    return 1;
  }
  for (const auto& m : matches) {
    const fs::path file = host / m.name;
    if (ask && !askYesNo(io.in, io.out, dosPathOf(folder, m.name) + ",    Delete (Y/N)?"))
      continue;
    if (isReadOnly(file) || ::unlink(file.c_str()) != 0) {
      io.error(msg::kAccessDenied);
      continue;
    }
    dos::forgetAttributes(file);
  }
  return 0;
}

int runRename(Session& s, const Args& p, const Streams& io) {
  const std::string& target = p.names[1];
  if (target.find(':') != std::string::npos) {
    io.error(msg::kInvalidParameter);
    return 1;
  }
  if (target.find_first_of("\\/") != std::string::npos) {
    io.error(msg::kInvalidFilename);
    return 1;
  }
  auto r = s.resolve(p.names[0]);
  if (!r) {
    io.error(r.error().message);
    return 1;
  }
  const fs::path host = *dos::hostFolder(s.drives, r->folder);
  auto matches = dos::matchEntries(host, r->name, {});
  if (matches.empty()) {
    io.error(msg::kDuplicateOrNotFound);
    return 1;
  }
  int status = 0;
  for (const auto& m : matches) {
    const std::string newName = renamedName(m.name, dos::newDosName(target));
    if (!dos::isValid83(newName) || dos::findEntry(host, newName)) {
      io.error(msg::kDuplicateOrNotFound);
      status = 1;
      continue;
    }
    const fs::path from = host / m.name, to = host / newName;
    if (::rename(from.c_str(), to.c_str()) != 0) {
      io.error(msg::kAccessDenied);
      status = 1;
      continue;
    }
    dos::renameAttributes(from, to);
  }
  return status;
}

int runMd(Session& s, const Args& p, const Streams& io) {
  auto r = s.resolve(p.names[0]);
  if (!r && r.error().message == msg::kInvalidDrive) {
    io.error(r.error().message);
    return 1;
  }
  if (!r || r->exists || r->isNulDevice || r->name.empty() || dos::hasWildcards(r->name)) {
    io.error(msg::kUnableToCreateDirectory);
    return 1;
  }
  const std::string name = dos::newDosName(r->name);
  const fs::path folder = *dos::hostFolder(s.drives, r->folder);
  if (!dos::isValid83(name) || ::mkdir((folder / name).c_str(), 0777) != 0) {
    io.error(msg::kUnableToCreateDirectory);
    return 1;
  }
  return 0;
}

int runRd(Session& s, const Args& p, const Streams& io) {
  auto r = s.resolve(p.names[0]);
  // A link to a folder elsewhere is no folder of this drive to empty.
  if (!r || r->name.empty() || !r->exists || !r->isFolder ||
      dos::isDriveRoot(s.drives, r->host) || !dos::staysInDrive(s.drives, r->drive, r->host)) {
    io.error(msg::kNotRemovable);
    return 1;
  }
  // A folder whose only host entry is its attribute record counts as empty.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(r->host, ec)) {
    if (e.path().filename() != dos::kAttributeFile) {
      io.error(msg::kNotRemovable);
      return 1;
    }
  }
  ::unlink((r->host / std::string(dos::kAttributeFile)).c_str());
  if (::rmdir(r->host.c_str()) != 0) {
    io.error(msg::kNotRemovable);
    return 1;
  }
  dos::forgetAttributes(r->host);
  return 0;
}

}  // namespace fenru::shell
