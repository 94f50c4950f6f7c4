#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/result.h"
#include "tools/scanner/item_scanner.h"

namespace fenru::scanner {

enum class InfectedAction { Report, Quarantine, Delete, Move };

// How far symbolic links are followed: never, only those named on the command line, always.
enum class LinkRule { Never = 0, Named = 1, Always = 2 };

// What the command line asks for: the DOS switches the front end gives (case-insensitive) and
// the options a Linux user types, which may be mixed.
struct ScanSettings {
  std::optional<std::string> reportFile;  // /W=file
  bool appendReport = false;              // /WA
  bool subfolders = true;                 // /R or --recursive=no turns it off
  Unpacking unpacking;                    // /U, /A, /MD- (mailboxes), /MP- (single messages)
  bool allMatches = false;                // /V, -z
  bool cleanLines = true;                 // /O-, -o turn it off
  bool infectedOnly = false;              // -i: no line for clean files nor for what was skipped
  bool summary = true;                    // --no-summary turns the head and the totals off
  InfectedAction action = InfectedAction::Report;  // /- quarantine, /E and --remove delete
  std::string moveTo;                     // --move=DIR
  std::vector<std::string> paths;         // in the order given; "-" is standard input
  std::vector<std::string> databases;     // -d: files or folders, in place of the usual ones
  std::optional<std::string> logFile;     // --log=FILE, added to
  std::vector<std::string> exclude, excludeDirs;  // POSIX extended regular expressions
  // Unset: the environment's setting or the built-in one. 0 means no limit.
  std::optional<std::uint64_t> maxFileSize, maxScanSize, maxFiles, maxRecursion;
  bool alertExceedsMax = false;           // a limit reached is an error, not a notice
  std::optional<LinkRule> followDirLinks, followFileLinks;  // unset: as the paths' kind wants
  std::vector<std::string> switches;      // as given, for the report
  bool help = false;                      // /?, -h, --help
  bool version = false;                   // -V, --version
  std::optional<std::string> restore;     // /RESTORE=name (empty: list the quarantine)
  std::optional<bool> detectPua;          // --detect-pua[=yes|no]; unset: FENRU_SCAN_DETECT_PUA
};

// Errors: an unknown switch or option, a value that does not fit its option, two actions on
// infected files, /W without a name. An argument that starts with '/' and is no switch is a
// host path when it holds another '/' or names something that exists; "--" ends the options.
Result<ScanSettings> parseArguments(const std::vector<std::string>& args);

// quarantine: where /- puts infected files in this run, as shown.
std::string usageText(const std::string& programName, const std::string& quarantine);
// The line that follows a mistake on the command line.
std::string usageLine(const std::string& programName);

// FENRU_SCAN_DETECT_PUA's value as --detect-pua takes it (yes or no); nullopt for anything else.
std::optional<bool> puaSetting(std::string_view value);

}  // namespace fenru::scanner
