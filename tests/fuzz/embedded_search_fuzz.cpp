// The search for parts inside a stream: fed in blocks of any size it finds what it finds when
// fed whole, every start at an offset of the stream past 0, each with its kind's first bytes.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/scanner/formats/embedded.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fenru::scanner;
  if (size < 2 || size > 256 * 1024) return -1;
  const bool executables = data[0] & 1;
  const std::size_t block = 1 + data[1] % 97 * (data[0] >> 1 & 7) + (data[0] >> 4);
  const std::span<const std::uint8_t> all(data + 2, size - 2);
  EmbeddedSearch whole(executables, 64), cut(executables, 64);
  whole.feed(all);
  whole.feed({});
  for (std::size_t at = 0; at < all.size(); at += block) cut.feed(all.subspan(at, std::min(block, all.size() - at)));
  cut.feed({});
  FUZZ_CHECK(whole.found().size() == cut.found().size() && whole.overflowed() == cut.overflowed(),
             std::to_string(whole.found().size()) + " whole, " + std::to_string(cut.found().size()) +
                 " in blocks of " + std::to_string(block));
  for (std::size_t i = 0; i < whole.found().size(); ++i) {
    const auto& a = whole.found()[i];
    const auto& b = cut.found()[i];
    FUZZ_CHECK(a.offset == b.offset && a.kind == b.kind, "at " + std::to_string(a.offset));
    FUZZ_CHECK(a.offset > 0 && a.offset < all.size(), std::to_string(a.offset));
    if (a.kind != EmbeddedKind::Executable && a.kind != EmbeddedKind::Nsis)
      FUZZ_CHECK(plausibleStart(a.kind, all.subspan(a.offset)), "a start that is none");
  }
  return 0;
}
