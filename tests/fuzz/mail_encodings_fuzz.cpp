// BinHex and uuencoded text on arbitrary bytes: never a crash, and never more than the cap made.
#include <string>

#include "fuzz/fuzz_support.h"
#include "tools/scanner/formats/binhex.h"
#include "tools/scanner/formats/uuencode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fenru::scanner;
  if (size > 256 * 1024) return -1;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  constexpr std::size_t kCap = 1u << 20;
  const BinHexFile f = decodeBinHex(text, kCap);
  FUZZ_CHECK(f.data.size() <= kCap && f.resource.size() <= kCap, std::to_string(f.data.size()));
  forEachUuFile(text, kCap, [&](std::string name, std::string out, bool) {
    FUZZ_CHECK(out.size() <= kCap, name + ": " + std::to_string(out.size()));
    return true;
  });
  return 0;
}
