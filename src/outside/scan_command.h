#pragma once

#include <string>

namespace fenru {

// The nine scan switches. Each holds 0 or 1; the screens compare them with 0 and 1 exactly,
// so they stay numbers rather than bools.
struct ScanOptions {
  int packedFiles = 1;
  int subdirectories = 1;
  int archives = 1;
  int mailBases = 1;
  int redundantScan = 0;
  int okMessages = 0;
  int appendToLog = 0;
  int cleanInfected = 0;
  int deleteInfected = 0;
  bool operator==(const ScanOptions&) const = default;
};

// The report the scanner is told to write, and the viewer reads.
inline constexpr const char* kReportFile = "REPORT.TXT";

// " /W=REPORT.TXT " and the switch texts the options call for, in their fixed order; always
// ends in exactly one blank.
std::string scanSwitches(const ScanOptions& options);

// The scanner's whole command line: name, switches and the path exactly as typed.
std::string scanCommandLine(const std::string& scannerName, const ScanOptions& options,
                            const std::string& scanPath);

}  // namespace fenru
