/*
 * Chooses the line VER shows from an environment variable, read afresh on each call. A value found
 * in the table gives its Windows line, another one is appended to the DOS wording, and an unset or
 * empty one gives the program's own line.
 */
#include "shell/version.h"

#include <array>
#include <string_view>

namespace fenru::shell {

namespace {

struct Known {
  std::string_view version;
  std::string_view line;
};

// 4.10 alone is the first Windows 98; its second edition answers to 4.10.2222.
constexpr std::array kKnown{
    Known{"4.00", "Windows 95. [Version 4.00.950]"},
    Known{"4.00.950", "Windows 95. [Version 4.00.950]"},
    Known{"4.10", "Windows 98 [Version 4.10.1998]"},
    Known{"4.10.1998", "Windows 98 [Version 4.10.1998]"},
    Known{"4.10.2222", "Windows 98 [Version 4.10.2222]"},
    Known{"4.90", "Windows Millennium [Version 4.90.3000]"},
    Known{"4.90.3000", "Windows Millennium [Version 4.90.3000]"},
};

constexpr std::string_view kOwnLine = "FENRU Command Interpreter [Version 1.00]";

}  // namespace

std::string versionLine(const Environment& env) {
  auto v = env.get("FENRU_WINDOWS_VERSION");
  if (!v || v->empty()) return std::string(kOwnLine);
  // The whole string must match: 4.1 is not in the table and gives "MS-DOS Version 4.1".
  for (const auto& k : kKnown)
    if (k.version == *v) return std::string(k.line);
  return "MS-DOS Version " + *v;
}

}  // namespace fenru::shell
