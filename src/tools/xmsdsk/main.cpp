// XMSDSK: makes drive Z: a RAM drive (a fresh folder) at boot.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tools/xmsdsk/xmsdsk.h"

// Parses the arguments, then installs with the folder taken from the environment, an unset
// variable becoming nullopt; the first step to fail prints its message to stderr and ends with
// status 1, so the banner on stdout means success.
int main(int argc, char** argv) {
  using namespace fenru::xmsdsk;
  auto request = parseArgs(std::vector<std::string>(argv + 1, argv + argc));
  if (!request) {
    std::fprintf(stderr, "%s\r\n", request.error().message.c_str());
    return 1;
  }
  const char* folder = std::getenv("FENRU_DRIVE_Z");
  auto banner = install(*request, folder ? std::optional<std::string>(folder) : std::nullopt);
  if (!banner) {
    std::fprintf(stderr, "%s\r\n", banner.error().message.c_str());
    return 1;
  }
  std::printf("%s\r\n", banner->c_str());
  return 0;
}
