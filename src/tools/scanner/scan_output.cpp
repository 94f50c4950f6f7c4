#include "tools/scanner/scan_output.h"

namespace fenru::scanner {

std::string reportSafe(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    auto u = static_cast<unsigned char>(c);
    if (c == ',') c = ';';
    else if (u < 0x20 || u == 0x7f) c = '?';
  }
  return out;
}

std::string fitLine(std::string_view text, std::size_t width) {
  if (text.size() <= width) return std::string(text);
  if (width <= 3) return std::string(text.substr(text.size() - width));
  return "..." + std::string(text.substr(text.size() - (width - 3)));
}

ScanOutput::ScanOutput(std::FILE* report, std::FILE* screen, bool screenIsTerminal)
    : report_(report), screen_(screen), terminal_(screenIsTerminal) {}

ScanOutput::~ScanOutput() {
  clearProgress();
  std::fflush(screen_);
  if (report_) std::fclose(report_);
}

Result<std::FILE*> ScanOutput::openReport(const std::filesystem::path& file, bool append) {
  std::FILE* f = std::fopen(file.c_str(), append ? "ab" : "wb");
  if (!f) return Error{"cannot write the report " + file.filename().string()};
  return f;
}

void ScanOutput::clearProgress() {
  if (!progressShown_) return;
  std::fputs("\r", screen_);
  std::fputs(std::string(79, ' ').c_str(), screen_);
  std::fputs("\r", screen_);
  progressShown_ = false;
}

void ScanOutput::line(std::string_view text) {
  auto safe = reportSafe(text);
  if (report_) {
    std::fputs(safe.c_str(), report_);
    std::fputs("\r\n", report_);
  }
  screenLine(safe);
}

void ScanOutput::screenLine(std::string_view text) {
  clearProgress();
  std::fputs(reportSafe(text).c_str(), screen_);
  std::fputs("\r\n", screen_);
  std::fflush(screen_);
}

void ScanOutput::progress(std::string_view text) {
  if (!terminal_) return;
  auto now = std::chrono::steady_clock::now();
  if (progressShown_ && now - lastProgress_ < std::chrono::milliseconds(50)) return;
  lastProgress_ = now;
  auto shown = fitLine(reportSafe(text), 79);
  shown.resize(79, ' ');
  std::fputs("\r", screen_);
  std::fputs(shown.c_str(), screen_);
  std::fputs("\r", screen_);
  std::fflush(screen_);
  progressShown_ = true;
}

bool ScanOutput::reportFailed() const { return report_ && std::ferror(report_); }

}  // namespace fenru::scanner
