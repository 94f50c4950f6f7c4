// What a file is told to be by its head, and what an executable was packed with, on arbitrary
// bytes: never a read outside them; what the head alone says, the head and more say too.
#include <algorithm>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tools/scanner/formats/file_kind.h"
#include "tools/scanner/formats/packers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fenru::scanner;
  if (size > 128 * 1024) return -1;
  const std::span<const std::uint8_t> all(data, size);
  detectKind(all);
  const ReadAt readAt = [all](std::uint64_t at, std::span<std::uint8_t> into) {
    if (at > all.size() || into.size() > all.size() - at) return false;
    std::copy_n(all.begin() + std::ptrdiff_t(at), into.size(), into.begin());
    return true;
  };
  const auto whole = packersOf(all, {});
  const auto cut = packersOf(all.first(std::min<std::size_t>(size, 1024)), readAt);
  for (const auto& p : cut)
    FUZZ_CHECK(std::find(whole.begin(), whole.end(), p) != whole.end() || p == "AutoIt" || p == "InstallShield",
               p + " from the head and more, not from the whole");
  return 0;
}
