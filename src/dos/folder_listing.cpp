/*
 * Lists a host folder as DOS sees it and filters that list by pattern. listFolder scans the
 * entries, adds hidden and system flags from a single FolderAttributes load, then sorts;
 * matchEntries narrows the result, so matches keep that order.
 */
#include "dos/folder_listing.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>

#include "dos/attributes.h"
#include "dos/drive_map.h"
#include "dos/wildcard.h"

namespace fenru::dos {

std::vector<FolderEntry> listFolder(const std::filesystem::path& folder) {
  std::vector<FolderEntry> out;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    // This also drops . and .., which isValid83 refuses.
    if (!isValid83(e->d_name)) continue;
    FolderEntry entry{e->d_name};
    if (e->d_type == DT_DIR) {
      entry.isFolder = true;
    } else if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
      // stat follows links, so a link to a folder counts as a folder and a dangling one as a file.
      // It also settles entries whose type readdir does not report.
      struct stat st {};
      entry.isFolder = ::stat((folder / e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  if (!out.empty()) {
    FolderAttributes attrs = FolderAttributes::load(folder);
    for (auto& entry : out) {
      Attributes a = attrs.of(entry.name);
      entry.hidden = a.hidden;
      entry.system = a.system;
    }
  }
  std::sort(out.begin(), out.end(), [](const FolderEntry& a, const FolderEntry& b) {
    return strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
  });
  return out;
}

std::vector<FolderEntry> matchEntries(const std::filesystem::path& folder, std::string_view pattern,
                                      MatchFilter filter) {
  std::vector<FolderEntry> out;
  for (auto& entry : listFolder(folder)) {
    if (entry.isFolder ? !filter.folders : !filter.files) continue;
    if (!filter.hiddenSystem && (entry.hidden || entry.system)) continue;
    if (matches83(pattern, entry.name)) out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace fenru::dos
