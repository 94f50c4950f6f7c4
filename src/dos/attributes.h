#pragma once

#include <filesystem>

namespace fenru::dos {

// DOS file attributes. Read-only is the host write permission; hidden, system and archive are
// kept in a small sidecar file in the folder (a host name no DOS program can see), so they
// survive copies within the drive map.
struct Attributes {
  bool readOnly = false, hidden = false, system = false, archive = false;
  bool operator==(const Attributes&) const = default;
};

Attributes getAttributes(const std::filesystem::path& file);
bool setAttributes(const std::filesystem::path& file, const Attributes& a);
// Drops the sidecar record of a removed file (called by erase and rename).
void forgetAttributes(const std::filesystem::path& file);

}  // namespace fenru::dos
