#pragma once

#include <string>

#include "frame/program_state.h"

namespace fenru {

// The report the scanner is told to write, and the viewer reads.
inline constexpr const char* kReportFile = "REPORT.TXT";

// " /W=REPORT.TXT " and the switch texts the options call for, in their fixed order; always
// ends in exactly one blank.
std::string scanSwitches(const ScanOptions& options);

// The scanner's whole command line: name, switches and the path exactly as typed.
std::string scanCommandLine(const std::string& scannerName, const ScanOptions& options,
                            const std::string& scanPath);

}  // namespace fenru
