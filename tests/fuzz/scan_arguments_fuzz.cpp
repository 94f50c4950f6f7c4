// The scanner's command line and the names it shows, on arbitrary arguments. What the parser
// takes for a path was given as one (no option is ever scanned as a path), and a name shown for
// a Linux user is one line of printable text that reads back as the bytes it came from.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/scanner/scan_output.h"
#include "tools/scanner/scan_settings.h"

namespace {

std::string unescaped(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
    } else if (i + 1 < s.size() && s[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else if (i + 3 < s.size() && s[i + 1] == 'x') {
      out += char(std::stoi(s.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      return "<not as written>";
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fenru;
  using namespace fenru::scanner;
  if (size > 4096) return -1;
  fuzz::Input in(data, size);
  std::vector<std::string> args;
  while (!in.empty() && args.size() < 16) args.push_back(in.until('\0'));

  for (const auto& a : args) {
    const std::string shown = escapedText(a);
    for (unsigned char c : shown) FUZZ_CHECK(c >= 0x20 && c != 0x7f, fuzz::shown(a));
    FUZZ_CHECK(validUtf8(shown) == shown, fuzz::shown(a));
    FUZZ_CHECK(unescaped(shown) == a, fuzz::shown(a) + " shown as " + fuzz::shown(shown));
  }

  auto r = parseArguments(args);
  if (!r) return 0;
  const auto end = std::find(args.begin(), args.end(), "--");
  for (const auto& p : r->paths) {
    FUZZ_CHECK(std::find(args.begin(), args.end(), p) != args.end(), fuzz::shown(p));
    // Before "--" an argument starting with '-' is an option or its value, never a path.
    if (p.size() > 1 && p[0] == '-')
      FUZZ_CHECK(end != args.end() && std::find(end + 1, args.end(), p) != args.end(), fuzz::shown(p));
  }
  FUZZ_CHECK((r->action == InfectedAction::Move) == !r->moveTo.empty(), "--move and its folder");
  return 0;
}
