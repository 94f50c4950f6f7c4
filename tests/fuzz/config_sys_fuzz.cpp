// CONFIG.SYS on arbitrary text. Every value kept is one DOS accepts, only drivers that were
// found are kept, and LF line ends read as CR LF ones do.
#include <string>

#include "fuzz/fuzz_support.h"
#include "shell/config_sys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fenru;
  const std::string text(reinterpret_cast<const char*>(data), size);
  // A driver exists when its path has an even length: arbitrary, but the same every time.
  auto exists = [](std::string_view p) { return p.size() % 2 == 0; };
  const shell::ConfigSys c = shell::readConfigSys(text, exists);
  FUZZ_CHECK(c.files >= 8 && c.files <= 255, fuzz::shown(text));
  FUZZ_CHECK(c.buffers >= 1 && c.buffers <= 99 && c.lookAhead >= 0 && c.lookAhead <= 8,
             fuzz::shown(text));
  FUZZ_CHECK((c.stacks == 0 || (c.stacks >= 8 && c.stacks <= 64)) &&
                 (c.stackSize == 0 || (c.stackSize >= 32 && c.stackSize <= 512)),
             fuzz::shown(text));
  FUZZ_CHECK(c.lastDrive >= 'A' && c.lastDrive <= 'Z', fuzz::shown(text));
  for (const auto& d : c.drivers) FUZZ_CHECK(!d.empty() && exists(d), fuzz::shown(text));

  std::string crlf;
  for (char ch : text) {
    if (ch == '\n' && (crlf.empty() || crlf.back() != '\r')) crlf += '\r';
    crlf += ch;
  }
  const shell::ConfigSys d = shell::readConfigSys(crlf, exists);
  FUZZ_CHECK(d.files == c.files && d.buffers == c.buffers && d.lookAhead == c.lookAhead &&
                 d.dosHigh == c.dosHigh && d.umb == c.umb && d.stacks == c.stacks &&
                 d.stackSize == c.stackSize && d.lastDrive == c.lastDrive &&
                 d.drivers == c.drivers && d.messages == c.messages,
             fuzz::shown(text));
  return 0;
}
