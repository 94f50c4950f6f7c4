#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fenru::dos {

// One entry DOS can see in a host folder.
struct FolderEntry {
  std::string name;       // the host name
  bool isFolder = false;
  bool hidden = false, system = false;
};

// The entries of a host folder that DOS sees (valid 8.3 names), in name order, compared
// without case. A host folder that cannot be read lists nothing.
std::vector<FolderEntry> listFolder(const std::filesystem::path& folder);

struct MatchFilter {
  bool files = true;
  bool folders = false;
  bool hiddenSystem = false;  // COPY, ERASE, REN skip them; ATTRIB, DELTREE, IF EXIST see them
};

// The entries of a host folder matching an 8.3 pattern ("*.AVC", "A?.TXT").
std::vector<FolderEntry> matchEntries(const std::filesystem::path& folder, std::string_view pattern,
                                      MatchFilter filter);

}  // namespace fenru::dos
