// unrar "e" on arbitrary bytes as the archive, and its member-name rule on arbitrary names.
// Nothing is written outside the current folder, every file written there has a plain DOS
// name, and a member is only ever written under the base name its rule gives.
#include <set>
#include <string>

#include "dos/drive_map.h"
#include "fuzz/fuzz_support.h"
#include "tools/unrar/unrar.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fenru;
  using fuzz::fs::path;
  if (size > 64 * 1024) return -1;
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  // The rule alone, on the first line taken as a member name.
  const std::string member = bytes.substr(0, bytes.find('\n'));
  const unrar::Target t = unrar::targetFor(member);
  if (t.kind == unrar::Target::Kind::File) {
    FUZZ_CHECK(dos::isValid83(t.name) && t.name.find_first_of("/\\:") == std::string::npos,
               fuzz::shown(member) + " -> " + fuzz::shown(t.name));
    FUZZ_CHECK(member.ends_with(t.name), fuzz::shown(member));
  }

  const path root = fuzz::freshFolder("UNRAR");
  const path here = root / "HERE", beside = root / "BESIDE";
  fuzz::fs::create_directories(here);
  fuzz::fs::create_directories(beside);
  fuzz::writeFile(here / "ARC.RAR", bytes);
  fuzz::writeFile(beside / "KEEP.TXT", "kept");
  fuzz::fs::create_directory_symlink(beside, here / "LINK");
  const unrar::Report r = unrar::extractFlat(here, "ARC.RAR");

  FUZZ_CHECK(fuzz::readFile(beside / "KEEP.TXT") == "kept", "written through the link");
  std::set<std::string> entries;
  for (const auto& e : fuzz::fs::directory_iterator(root)) entries.insert(e.path().filename().string());
  FUZZ_CHECK(entries == (std::set<std::string>{"BESIDE", "HERE"}), "written beside the folder");
  FUZZ_CHECK(std::distance(fuzz::fs::directory_iterator(beside), fuzz::fs::directory_iterator()) == 1,
             "written into the folder beside");
  int written = 0;
  for (const auto& e : fuzz::fs::directory_iterator(here)) {
    const std::string name = e.path().filename().string();
    if (name == "ARC.RAR" || name == "LINK") continue;
    FUZZ_CHECK(e.is_regular_file() && dos::isValid83(name), "wrote " + fuzz::shown(name));
    ++written;
  }
  FUZZ_CHECK(written <= r.extracted, "more files than extracted: " + std::to_string(written));
  return 0;
}
