// A stand-in scanner for tests. It records the arguments it was handed, one a line, in
// FAKESCAN.ARG, and writes REPORT.TXT: a title, the arguments joined by blanks, then
// FAKESCAN_LINES numbered lines (3 unless set). "/WA" among the words appends to the report.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  std::string joined;
  bool append = false;
  {
    std::ofstream args("FAKESCAN.ARG", std::ios::binary | std::ios::trunc);
    for (int i = 1; i < argc; ++i) {
      args << argv[i] << "\r\n";
      if (i > 1) joined += ' ';
      joined += argv[i];
      std::istringstream words(argv[i]);
      for (std::string w; words >> w;) append = append || w == "/WA";
    }
  }
  long lines = 3;
  if (const char* n = std::getenv("FAKESCAN_LINES")) lines = std::strtol(n, nullptr, 10);

  std::ofstream report("REPORT.TXT",
                       std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  report << "FAKE SCAN REPORT\r\n"
         << "Arguments: " << joined << "\r\n";
  for (long i = 1; i <= lines; ++i) report << "Line " << i << "\r\n";
  return report ? 0 : 1;
}
