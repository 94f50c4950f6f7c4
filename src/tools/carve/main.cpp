// CARVE: cuts a file into numbered pieces for floppies, and joins them again.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/carve/carve.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::error_code ec;
  auto result = fenru::carve::run(std::filesystem::current_path(ec), args);
  if (!result) {
    std::fprintf(stderr, "%s\r\n", result.error().message.c_str());
    return 1;
  }
  for (const std::string& line : result->lines) std::printf("%s\r\n", line.c_str());
  return 0;
}
