// The server's listing read as the update reads it, on arbitrary bytes. Every entry is a name
// that stands on one line of the input; a staging folder holding exactly what the listing
// announces passes the fetch check, and any listed file that arrived with one byte more or
// less does not.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "update/ftp_listing.h"
#include "update/safe_update.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fenru;
  if (size > 16 * 1024) return -1;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<ListedEntry> listed = parseFtpListing(text);

  std::vector<StagedFile> whole;
  for (const ListedEntry& e : listed) {
    FUZZ_CHECK(!e.name.empty() && e.name != "." && e.name != "..", fuzz::shown(e.name));
    FUZZ_CHECK(e.name.find('\n') == std::string::npos, fuzz::shown(e.name));
    FUZZ_CHECK(e.kind != ListedEntry::Kind::Link || e.name.find(" -> ") == std::string::npos,
               fuzz::shown(e.name));
    if (e.kind == ListedEntry::Kind::File) whole.push_back({e.name, e.size});
  }
  // A name listed twice, as two kinds or with two sizes, cannot be whole both ways (the check
  // finds it wanting, as it should); leave those inputs out.
  for (const ListedEntry& a : listed)
    for (const ListedEntry& b : listed)
      if (a.name == b.name && (a.kind != b.kind || a.size != b.size)) return 0;
  FUZZ_CHECK(incompleteFetches(listed, whole).empty(), fuzz::shown(text));
  if (!whole.empty()) {
    std::vector<StagedFile> off = whole;
    for (StagedFile& f : off)
      if (f.name == whole[0].name) f.size = f.size == 0 ? 1 : f.size - 1;
    bool linkOrOther = false;
    for (const ListedEntry& e : listed)
      linkOrOther = linkOrOther || (e.name == whole[0].name && e.kind != ListedEntry::Kind::File);
    if (!linkOrOther) FUZZ_CHECK(!incompleteFetches(listed, off).empty(), fuzz::shown(text));
  }
  return 0;
}
