#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "dos/result.h"

namespace fenru::scanner {

// The report viewer splits items at commas and stops reading at Ctrl-Z, and names from
// archives may hold terminal controls: commas become ';' and control characters '?'.
std::string reportSafe(std::string_view text);

// A progress line for the screen: at most `width` characters, the end of a long path kept.
std::string fitLine(std::string_view text, std::size_t width);

// Lines go to the report (CR LF) and the screen; the current file is shown on one screen line
// that each new file redraws.
class ScanOutput {
 public:
  ScanOutput(std::FILE* report, std::FILE* screen, bool screenIsTerminal);
  ~ScanOutput();
  ScanOutput(const ScanOutput&) = delete;
  ScanOutput& operator=(const ScanOutput&) = delete;

  // Opens the report file: created afresh, or added to with append.
  static Result<std::FILE*> openReport(const std::filesystem::path& file, bool append);

  void line(std::string_view text);        // report and screen
  void screenLine(std::string_view text);  // screen only
  void progress(std::string_view text);    // screen only, redrawn at most every 50 ms
  bool reportFailed() const;

 private:
  void clearProgress();
  std::FILE* report_;
  std::FILE* screen_;
  bool terminal_;
  bool progressShown_ = false;
  std::chrono::steady_clock::time_point lastProgress_{};
};

}  // namespace fenru::scanner
