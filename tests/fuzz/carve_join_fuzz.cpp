// CARVE's join on arbitrary sets of pieces (how many, which numbers, their sizes and bytes,
// the letter case of their names), and its split followed by the join. A join that succeeds
// gives exactly the pieces in order and leaves them be; one that fails leaves the target as
// it was; a split and a join give the file back.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/carve/carve.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fenru;
  namespace fs = fuzz::fs;
  if (size > 16 * 1024) return -1;
  fuzz::Input in(data, size);
  const fs::path folder = fuzz::freshFolder("CARVE");

  // Pieces: number (1-12), lower-case name or not, length, bytes. A piece already there
  // under the same number is replaced.
  const int count = in.byte() % 8;
  std::vector<std::string> piece(13);
  std::vector<bool> present(13, false);
  for (int i = 0; i < count; ++i) {
    const std::uint8_t head = in.byte();
    const int number = 1 + head % 12;
    const std::string bytes = in.take(in.byte() % 64);
    std::string name = carve::pieceName("AV.ZIP", static_cast<std::size_t>(number));
    if (head & 0x80) std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    for (const auto& e : fs::directory_iterator(folder))
      if (carve::findName(folder, name) == e.path().filename().string()) fs::remove(e.path());
    fuzz::writeFile(folder / name, bytes);
    piece[number] = bytes;
    present[number] = true;
  }
  const bool oldTarget = in.byte() & 1;
  if (oldTarget) fuzz::writeFile(folder / "AV.ZIP", "old");

  auto joined = carve::join(folder, "AV.ZIP");
  if (joined) {
    std::string whole;
    for (int n = 1; n <= 12 && present[n]; ++n) whole += piece[n];
    FUZZ_CHECK(fuzz::readFile(folder / "AV.ZIP") == whole, "joined bytes differ");
    for (int n = 1; n <= 12; ++n) {
      if (!present[n]) continue;
      auto name = carve::findName(folder, carve::pieceName("AV.ZIP", static_cast<std::size_t>(n)));
      FUZZ_CHECK(name && fuzz::readFile(folder / *name) == piece[n], "a piece changed");
    }
  } else {
    auto target = carve::findName(folder, "AV.ZIP");
    FUZZ_CHECK(oldTarget ? target && fuzz::readFile(folder / *target) == "old" : !target,
               "a failed join changed the target: " + joined.error().message);
  }
  for (const auto& e : fs::directory_iterator(folder))
    FUZZ_CHECK(e.path().filename().string().find("tmp") == std::string::npos,
               "left " + e.path().filename().string());

  // Split and join: the rest of the input as the file, cut into pieces of 1 to 64 bytes.
  const fs::path again = fuzz::freshFolder("CARVE2");
  const std::uint64_t piece_size = 1 + in.byte() % 64;
  const std::string file = in.rest();
  fuzz::writeFile(again / "AV.ZIP", file);
  auto cut = carve::split(again, "AV.ZIP", piece_size);
  if (!cut) return 0;  // too many pieces for this size
  fs::remove(again / "AV.ZIP");
  auto back = carve::join(again, "AV.ZIP");
  FUZZ_CHECK(back.ok(), back.ok() ? "" : back.error().message);
  FUZZ_CHECK(fuzz::readFile(again / "AV.ZIP") == file, "split and join changed the file");
  return 0;
}
