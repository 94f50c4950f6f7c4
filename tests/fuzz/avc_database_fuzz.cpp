// The *.AVC reader and the compiled-database cache. The input is a database file, a NUL, a
// byte that cuts the data into reads, and the data. The database is loaded twice from a
// folder (compiled, then from the cache it wrote) and must come back the same; then what the
// engine finds in the data, either way, must be what trying every placement of every part
// finds.
#include "fuzz/database_oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fenru;
  if (size > 4096) return -1;
  fuzz::Input in(data, size);
  const std::string text = in.until('\0');
  const std::uint8_t cuts = in.byte();
  const std::string rest = in.take(512);
  const scanner::oracle::Bytes d(rest.begin(), rest.end());

  scanner::oracle::check("F.AVC", text, d, cuts, true);
  return 0;
}
