// The item reader on arbitrary files. Every item read moves the reading position on, and an
// item read after seeking to where it started equals the item read from the start of the file.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "support/program_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fenru;
  if (size > 64 * 1024) return -1;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  testing::ProgramFixture fx;
  fx.write("DATA.TXT", bytes);
  OpenFile& files = fx.program().file;

  struct Read {
    std::uint64_t start;
    std::string item;
    bool endAfter;
  };
  std::vector<Read> reads;
  files.openForReading("DATA.TXT");
  try {
    for (;;) {
      const std::uint64_t start = files.tell();
      std::string item = files.readItem();
      FUZZ_CHECK(files.tell() > start, "no progress at " + std::to_string(start));
      FUZZ_CHECK(item.find('\0') == std::string::npos, fuzz::shown(item));
      const bool end = files.atEndOfFile();
      reads.push_back({start, std::move(item), end});
      if (end) break;
    }
  } catch (const Failure& f) {
    FUZZ_CHECK(std::string(f.name) == "Input past end of file", f.name);
  }
  files.closeAllFiles();

  for (const Read& r : reads) {
    files.openForReading("DATA.TXT");
    files.seek(r.start);
    const std::string again = files.readItem();
    FUZZ_CHECK(again == r.item, "at " + std::to_string(r.start) + ": " + fuzz::shown(again) +
                                    " after seeking, " + fuzz::shown(r.item) + " from the start");
    FUZZ_CHECK(files.atEndOfFile() == r.endAfter, "end of file differs at " + std::to_string(r.start));
    files.closeAllFiles();
  }
  return 0;
}
