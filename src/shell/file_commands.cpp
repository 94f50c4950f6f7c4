// ERASE/DEL, RENAME/REN, MD/MKDIR and RD/RMDIR.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "dos/attributes.h"
#include "dos/folder_listing.h"
#include "dos/wildcard.h"
#include "shell/commands.h"
#include "shell/file_helpers.h"
#include "shell/messages.h"

namespace fenru::shell {

// Files that are refused are reported one by one and the rest still go; the status stays 0 even
// then. A bad path, a refused folder or no match at all ends through io.fail.
int runErase(Session& s, const Args& p, const Streams& io) {
  const bool ask = p.has("/P");
  auto r = s.resolve(p.names[0]);
  if (!r) return io.fail(r.error().message);
  if (r->isNulDevice) return 0;
  dos::Location folder = r->folder;
  std::string pattern = r->name;
  if (r->exists && r->isFolder) {
    // A folder that is a link out of the drive is not emptied.
    if (!dos::staysInDrive(s.drives, r->drive, r->host)) return io.fail(msg::kAccessDenied);
    folder = folderOf(*r);
    pattern = "*.*";
  }
  // Eleven question marks are the 8.3 key of a pattern that takes in every name; a folder argument
  // arrives here as *.* as well. With /P each file gets its own question, so this one is left out.
  if (!ask && dos::to83Key(pattern) == std::string(11, '?')) {
    if (!askYesNo(io.in, io.out, msg::kDeleteAll))
      return 0;
  }
  const fs::path host = *dos::hostFolder(s.drives, folder);
  // The list is complete before the first deletion, so the loop does not read a folder while
  // changing it.
  auto matches = dos::matchEntries(host, pattern, {});
  if (matches.empty()) return io.fail(msg::kFileNotFound);
  for (const auto& m : matches) {
    const fs::path file = host / m.name;
    if (ask && !askYesNo(io.in, io.out, dosPathOf(folder, m.name) + ",    Delete (Y/N)?"))
      continue;
    // The read-only test has to come first: unlink goes by the folder's permissions, not the
    // file's, and would remove a read-only file.
    if (isReadOnly(file) || ::unlink(file.c_str()) != 0) {
      io.error(msg::kAccessDenied);
      continue;
    }
    dos::forgetAttributes(file);
  }
  return 0;
}

// The new name may hold neither drive nor path, so a file stays in its folder. One failure sets
// the status to 1, but the remaining matches are still tried.
int runRename(Session& s, const Args& p, const Streams& io) {
  const std::string& target = p.names[1];
  if (target.find(':') != std::string::npos) return io.fail(msg::kInvalidParameter);
  if (target.find_first_of("\\/") != std::string::npos) return io.fail(msg::kInvalidFilename);
  auto r = s.resolve(p.names[0]);
  if (!r) return io.fail(r.error().message);
  const fs::path host = *dos::hostFolder(s.drives, r->folder);
  auto matches = dos::matchEntries(host, r->name, {});
  if (matches.empty()) return io.fail(msg::kDuplicateOrNotFound);
  int status = 0;
  for (const auto& m : matches) {
    const std::string newName = renamedName(m.name, dos::newDosName(target));
    // rename() silently replaces an existing file, so a taken name must be caught beforehand.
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
  // A bad drive keeps its own message; the other failures share a single one.
  if (!r && r.error().message == msg::kInvalidDrive) return io.fail(r.error().message);
  if (!r || r->exists || r->isNulDevice || r->name.empty() || dos::hasWildcards(r->name))
    return io.fail(msg::kUnableToCreateDirectory);
  const std::string name = dos::newDosName(r->name);
  const fs::path folder = *dos::hostFolder(s.drives, r->folder);
  if (!dos::isValid83(name) || ::mkdir((folder / name).c_str(), 0777) != 0)
    return io.fail(msg::kUnableToCreateDirectory);
  return 0;
}

int runRd(Session& s, const Args& p, const Streams& io) {
  auto r = s.resolve(p.names[0]);
  // A link to a folder elsewhere is no folder of this drive to empty.
  if (!r || r->name.empty() || !r->exists || !r->isFolder ||
      dos::isDriveRoot(s.drives, r->host) || !dos::staysInDrive(s.drives, r->drive, r->host))
    return io.fail(msg::kNotRemovable);
  // A folder whose only host entry is its attribute record counts as empty.
  std::error_code ec;
  // If the folder cannot be opened, ec takes the error and the loop sees no entries. The rmdir
  // below still refuses a folder that is not empty.
  for (const auto& e : fs::directory_iterator(r->host, ec)) {
    if (e.path().filename() != dos::kAttributeFile) return io.fail(msg::kNotRemovable);
  }
  ::unlink((r->host / std::string(dos::kAttributeFile)).c_str());
  if (::rmdir(r->host.c_str()) != 0) return io.fail(msg::kNotRemovable);
  // Done only once the folder is gone, so a refused removal keeps its attributes.
  dos::forgetAttributes(r->host);
  return 0;
}

}  // namespace fenru::shell
