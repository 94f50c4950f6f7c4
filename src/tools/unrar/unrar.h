#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fenru::unrar {

// What becomes of one archive member under "e": written under a plain DOS name in the
// current folder, skipped (a folder entry), or refused with the reason shown to the user.
struct Target {
  enum class Kind { File, Folder, Refused };
  Kind kind = Kind::Refused;
  std::string name;    // File: the base name to write
  std::string reason;  // Refused: why
};

// Decides from the member's stored name alone ('\' and '/' both separate folders).
Target targetFor(std::string_view memberName);

struct Report {
  std::vector<std::string> lines;  // for the user, one per line, no line ends
  int extracted = 0;
  int refused = 0;
  bool failed = false;             // the archive could not be read through, or a write failed
  bool allExtracted() const { return !failed && refused == 0; }
};

// "e": every file member into folder under its base name, replacing files of the same name
// (matched as DOS does, ignoring case). Nothing is written outside folder and no link is
// followed: each file is written beside its target and then renamed over it.
Report extractFlat(const std::filesystem::path& folder, const std::string& archive);

}  // namespace fenru::unrar
