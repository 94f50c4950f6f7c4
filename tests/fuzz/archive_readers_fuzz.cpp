// The readers of archives that come with no library of their own or over libraries read from
// memory: ARJ, CHM and SZDD/KWAJ (libmspack), TNEF (libytnef), the objects of an RTF document.
// Never a crash, a hang or a part made past its budget.
#include "fuzz/library_leaks.h"
#include "fuzz/part_sink_fuzz.h"
#include "tools/scanner/formats/arj_reader.h"
#include "tools/scanner/formats/chm_reader.h"
#include "tools/scanner/formats/rtf_reader.h"
#include "tools/scanner/formats/szdd_reader.h"
#include "tools/scanner/formats/tnef_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fenru::scanner;
  if (size < 1 || size > 256 * 1024) return -1;
  // The first byte picks the reader, so each one's seeds grow its own corpus.
  const std::span<const std::uint8_t> in(data + 1, size - 1);
  fenru::fuzz::BudgetSink sink(8u << 20);
  switch (data[0] % 6) {
    case 0: readArj(in, sink); break;
    case 1: readChm(in, sink); break;
    case 2: readSzdd(in, false, "A.EX_", sink); break;
    case 3: readSzdd(in, true, "A.EX_", sink); break;
    case 4: readTnef(in, sink); break;
    case 5: readRtf(in, sink); break;
  }
  return 0;
}
