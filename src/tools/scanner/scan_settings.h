#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dos/result.h"
#include "tools/scanner/item_scanner.h"

namespace fenru::scanner {

enum class InfectedAction { Report, Quarantine, Delete };

// What the command line asks for. Switches and the path are case-insensitive.
struct ScanSettings {
  std::optional<std::string> reportFile;  // /W=file
  bool appendReport = false;              // /WA
  bool subfolders = true;                 // /R turns it off
  Unpacking unpacking;                    // /U, /A, /MD- (mailboxes), /MP- (single messages)
  bool allMatches = false;                // /V
  bool cleanLines = true;                 // /O- turns it off
  InfectedAction action = InfectedAction::Report;  // /- quarantine, /E delete
  std::string path;                       // the drive or path given last
  std::vector<std::string> ignored;       // earlier non-switch arguments
  std::vector<std::string> switches;      // as given, for the report
  bool help = false;                      // /? or --help
  bool version = false;                   // --version
  std::optional<std::string> restore;     // /RESTORE=name (empty: list the quarantine)
  std::optional<bool> detectPua;          // --detect-pua[=yes|no]; unset: FENRU_SCAN_DETECT_PUA
};

// Errors: an unknown switch, /- with /E, /W without a name. An argument that starts with '/'
// and is no switch is a host path when it holds another '/' or names something that exists.
Result<ScanSettings> parseArguments(const std::vector<std::string>& args);

std::string usageText(const std::string& programName);

// The value of --detect-pua after its name ("", "=yes", "=no") or of FENRU_SCAN_DETECT_PUA with
// "=" before it; nullopt for anything else.
std::optional<bool> puaSetting(std::string_view value);

}  // namespace fenru::scanner
