// The OLE2 reader (libgsf under it) on arbitrary bytes, and the VBA and packaged-object parsers
// on their own: never a crash, a hang or a part made past its budget.
#include <vector>

#include "fuzz/library_leaks.h"
#include "fuzz/part_sink_fuzz.h"
#include "tools/scanner/formats/ole2_reader.h"
#include "tools/scanner/formats/vba.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fenru::scanner;
  if (size > 512 * 1024) return -1;
  const std::span<const std::uint8_t> in(data, size);
  fenru::fuzz::BudgetSink sink(8u << 20);
  readOle2(in, sink);
  std::vector<std::uint8_t> out;
  vbaDecompress(in, out, [&](std::size_t n) { return out.size() + n <= (1u << 20); });
  FUZZ_CHECK(out.size() <= (1u << 20) + 4096, std::to_string(out.size()));
  vbaModules(in);
  const NativeObject o = nativeObject(in);
  FUZZ_CHECK(o.data.empty() || (o.data.data() >= data && o.data.data() + o.data.size() <= data + size),
             "an object outside its stream");
  return 0;
}
