#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fenru::shell {

// What CONFIG.SYS set up. Nothing here changes how commands run later; the values are
// checked and kept so the boot can report on them.
struct ConfigSys {
  int files = 8;
  int buffers = 15, lookAhead = 0;
  bool dosHigh = false, umb = false;
  int stacks = 9, stackSize = 128;
  char lastDrive = 'E';
  std::vector<std::string> drivers;  // DEVICE= lines whose driver was found, as written
  std::vector<std::string> messages; // what the boot shows, in order
};

// Reads CONFIG.SYS text. A bad or unknown line is reported with its line number and skipped;
// driverExists answers whether a DEVICE= path names a file.
ConfigSys readConfigSys(std::string_view text,
                        const std::function<bool(std::string_view)>& driverExists);

}  // namespace fenru::shell
