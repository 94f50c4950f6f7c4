// The teletype writer on arbitrary child output. The model stays a valid screen (cursor on
// it, colours in range) and the output cut into reads anywhere gives the screen the whole
// output gives.
#include <vector>

#include "console/console.h"
#include "console/scripted_keys.h"
#include "fuzz/fuzz_support.h"

namespace {

struct Rig {
  fenru::ScriptedKeys keys;
  fenru::NullDisplay display;
  fenru::Console console{keys, display};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fenru;
  fuzz::Input in(data, size);
  const std::uint8_t cuts = in.byte();
  const std::uint8_t start = in.byte();
  const std::string out = in.rest();

  Rig whole, pieces;
  for (Rig* r : {&whole, &pieces}) {
    r->console.setColour(start & 15, (start >> 4) & 7);
    r->console.moveCursor(1 + start % 25, 1 + start % 80);
  }
  whole.console.feedChildOutput(out);
  whole.console.endChildOutput();
  // Reads of 1 to 8 bytes, the pattern taken from the first byte.
  std::size_t at = 0;
  for (int i = 0; at < out.size(); ++i) {
    const std::size_t n = 1 + ((cuts >> (i % 8)) & 7);
    pieces.console.feedChildOutput(std::string_view(out).substr(at, n));
    at += n;
  }
  pieces.console.endChildOutput();

  const Screen& s = whole.console.screen();
  FUZZ_CHECK(s.row >= 1 && s.row <= Screen::kRows && s.col >= 1 && s.col <= Screen::kCols + 1,
             "cursor " + std::to_string(s.row) + "," + std::to_string(s.col));
  for (const Cell& c : s.cells) FUZZ_CHECK(c.fg < 16 && c.bg < 8, fuzz::shown(out));
  FUZZ_CHECK(pieces.console.screen() == s, "reads cut differently differ: " + fuzz::shown(out));
  return 0;
}
