// unrar: "unrar e ARCHIVE" unpacks every file of a RAR archive into the current folder.
#include <cstdio>
#include <string>

#include "tools/unrar/unrar.h"

namespace {

constexpr int kAllExtracted = 0;
constexpr int kSomeNotExtracted = 1;
constexpr int kUsage = 2;

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (argc != 3 || (command != "e" && command != "E")) {
    std::fputs("Usage: unrar e ARCHIVE\r\n"
               "  e  extract every file into the current folder, without folder paths\r\n",
               stderr);
    return kUsage;
  }
  auto report = fenru::unrar::extractFlat(".", argv[2]);
  for (const std::string& line : report.lines) std::printf("%s\r\n", line.c_str());
  std::fflush(stdout);
  return report.allExtracted() ? kAllExtracted : kSomeNotExtracted;
}
