#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fenru::dos {

// DOS file attributes. Read-only is the host write permission; hidden, system and archive are
// kept in a small sidecar file in the folder (a host name no DOS program can see), so they
// survive copies within the drive map.
struct Attributes {
  bool readOnly = false, hidden = false, system = false, archive = false;
  bool operator==(const Attributes&) const = default;
};

// The sidecar's host name: not a valid 8.3 name, so no listing ever shows it.
inline constexpr std::string_view kAttributeFile = ".fenru-attributes";

Attributes getAttributes(const std::filesystem::path& file);
bool setAttributes(const std::filesystem::path& file, const Attributes& a);
// Drops the sidecar record of a removed file (called by erase and rename).
void forgetAttributes(const std::filesystem::path& file);
// Moves the sidecar record along with a file renamed in the same folder.
void renameAttributes(const std::filesystem::path& from, const std::filesystem::path& to);

// The hidden, system and archive records of one folder, read once for a whole listing.
class FolderAttributes {
 public:
  static FolderAttributes load(const std::filesystem::path& folder);
  Attributes of(std::string_view hostName) const;  // readOnly is not filled in
  bool hiddenOrSystem(std::string_view hostName) const {
    Attributes a = of(hostName);
    return a.hidden || a.system;
  }

 private:
  std::vector<std::pair<std::string, Attributes>> records_;
};

}  // namespace fenru::dos
