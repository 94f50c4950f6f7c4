#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "dos/result.h"

namespace fenru::scanner {

// The report viewer splits items at commas and stops reading at Ctrl-Z, and names from
// archives may hold terminal controls: commas become ';' and control characters '?'.
std::string reportSafe(std::string_view text);

// Host names are UTF-8 (or any bytes); the report is read as code page 437: the characters it
// has become their byte (é is 0x82), everything else '?'. Plain ASCII stays as it is.
std::string toCodePage437(std::string_view utf8);
// For the terminal: valid UTF-8 stays, every byte that is not part of it becomes '?'.
std::string validUtf8(std::string_view text);
// Names as they are on disk, one line each: a backslash is written \\, a control character
// (below 0x20, 0x7F, U+0080 to U+009F) and every byte that is not part of UTF-8 text \xHH.
std::string escapedText(std::string_view text);

// A progress line for the screen: at most `width` characters, the end of a long path kept.
std::string fitLine(std::string_view text, std::size_t width);

// "1234 files  56.7 MB  2 infected  0:01:05  " followed by as much of the current name as fits.
std::string progressText(std::uint64_t files, std::uint64_t bytes, std::uint64_t infected,
                         double seconds, std::string_view current, std::size_t width);

// The report being written: a file without a name (or a hidden temporary one) in the report's
// folder, which takes the report's name only when it is complete. Until then the previous
// report stays whole, whatever happens to the scan or the disk.
struct ReportFile {
  std::FILE* file = nullptr;
  std::filesystem::path target;  // REPORT.TXT
  std::filesystem::path temp;    // the named temporary file; empty when it has no name
  std::string shown;             // the name the user gave
};

// How lines are shown: as the front end's console shows them (commas as ';', CR LF), or for a
// Linux user, with the names as they are (escapedText, LF).
enum class ScreenStyle { Dos, Host };

// Lines go to the report (code page 437, CR LF), the screen and the log (as the screen shows
// them, LF); progress is one screen line redrawn in place.
class ScanOutput {
 public:
  ScanOutput(std::optional<ReportFile> report, std::FILE* screen, bool screenIsTerminal,
             ScreenStyle style = ScreenStyle::Dos, std::FILE* log = nullptr);
  ~ScanOutput();
  ScanOutput(const ScanOutput&) = delete;
  ScanOutput& operator=(const ScanOutput&) = delete;

  // Opens the report: a new one, or with append a copy of the existing one to add to. shown:
  // the name as the user gave it, for the messages.
  static Result<ReportFile> openReport(const std::filesystem::path& file, bool append,
                                       const std::string& shown);

  void line(std::string_view text);        // report, screen and log
  void screenLine(std::string_view text);  // screen and log
  void reportLine(std::string_view text);  // report only
  // What the screen shows of a line.
  std::string shown(std::string_view text) const;
  // Screen only, at most four times a second: the counts so far and the current name.
  void progress(std::string_view current, std::uint64_t files, std::uint64_t bytes,
                std::uint64_t infected);
  // Redraws the last progress line with the time now, when it is due: called while one long
  // file is read.
  void tick();
  // Gives the report its name. On failure the previous report is left as it was.
  Result<void> finishReport();
  int reportFd() const;

 private:
  void clearProgress();
  void drawProgress(std::chrono::steady_clock::time_point now);
  void discardReport();
  void toScreen(const std::string& text);
  std::optional<ReportFile> report_;
  std::FILE* screen_;
  bool terminal_;
  ScreenStyle style_;
  std::FILE* log_;
  bool progressShown_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastProgress_{};
  std::string current_;
  std::uint64_t files_ = 0, bytes_ = 0, infected_ = 0;
};

}  // namespace fenru::scanner
