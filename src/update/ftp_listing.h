#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fenru {

// One entry of an FTP server's LIST reply, as the downloader keeps it in .listing: what the
// server announced before any byte of a file arrived.
struct ListedEntry {
  enum class Kind { File, Folder, Link, Other };
  std::string name;
  Kind kind = Kind::Other;
  std::uint64_t size = 0;  // as listed; for a link, the length of what it names
};

// The entries of a listing in the two layouts servers give: Unix "ls -l" lines (the size is
// the number just before the month name, the name all that follows the time or year) and
// DOS lines ("01-03-27  10:22PM  2894 A.AVC", "<DIR>" for a folder). Lines that fit neither,
// "total" lines, "." and ".." are left out; a link's name stops before " -> ".
std::vector<ListedEntry> parseFtpListing(std::string_view text);

}  // namespace fenru
