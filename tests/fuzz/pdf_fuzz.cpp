// The PDF reader (qpdf under it) on arbitrary bytes, and each stream filter on its own: never a
// crash, a hang or more output than was allowed.
#include <string>

#include "fuzz/library_leaks.h"
#include "fuzz/part_sink_fuzz.h"
#include "tools/scanner/formats/pdf_filters.h"
#include "tools/scanner/formats/pdf_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fenru::scanner;
  if (size > 256 * 1024) return -1;
  const std::span<const std::uint8_t> in(data, size);
  fenru::fuzz::BudgetSink sink(8u << 20);
  readPdf(in, sink);
  for (int f = 0; f < 5; ++f) {
    std::size_t made = 0;
    const PdfOut out = [&](std::span<const std::uint8_t> piece) {
      made += piece.size();
      return made < (1u << 20);
    };
    switch (f) {
      case 0: decodeAsciiHex(in, out); break;
      case 1: decodeAscii85(in, out); break;
      case 2: decodeLzw(in, true, out); break;
      case 3: decodeLzw(in, false, out); break;
      case 4: decodeRunLength(in, out); break;
    }
    FUZZ_CHECK(made < (1u << 20) + (64u << 10), "filter " + std::to_string(f) + " made " + std::to_string(made));
  }
  return 0;
}
