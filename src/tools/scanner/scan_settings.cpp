#include "tools/scanner/scan_settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "dos/drive_map.h"

namespace fenru::scanner {

std::optional<bool> puaSetting(std::string_view value) {
  if (value.empty() || value == "=yes") return true;
  if (value == "=no") return false;
  return std::nullopt;
}

Result<ScanSettings> parseArguments(const std::vector<std::string>& args) {
  ScanSettings s;
  bool quarantine = false, erase = false;
  std::vector<std::string> paths;
  for (const auto& arg : args) {
    if (arg.empty()) continue;
    if (arg == "--help") {
      s.help = true;
      continue;
    }
    if (arg == "--version") {
      s.version = true;
      continue;
    }
    if (arg.rfind("--detect-pua", 0) == 0) {
      auto on = puaSetting(arg.substr(12));
      if (!on) return Error{"Bad value in " + arg + " (yes or no)"};
      s.detectPua = *on;
      s.switches.push_back(arg);
      continue;
    }
    if (arg[0] != '/') {
      paths.push_back(arg);
      continue;
    }
    const std::string u = dos::upperCase(arg);
    if (u.rfind("/RESTORE", 0) == 0 && (u.size() == 8 || u[8] == '=')) {
      s.restore = u.size() == 8 ? "" : arg.substr(9);
      continue;
    }
    s.switches.push_back(arg);
    if (u.rfind("/W=", 0) == 0) {
      if (u.size() == 3) return Error{"Switch /W= needs a file name"};
      s.reportFile = arg.substr(3);
    } else if (u == "/WA") {
      s.appendReport = true;
    } else if (u == "/R") {
      s.subfolders = false;
    } else if (u == "/U") {
      s.unpacking.compressed = false;
    } else if (u == "/A") {
      s.unpacking.archives = false;
    } else if (u == "/MD-") {
      s.unpacking.mailboxes = false;
    } else if (u == "/MP-") {
      s.unpacking.messages = false;
    } else if (u == "/V") {
      s.allMatches = true;
    } else if (u == "/O-") {
      s.cleanLines = false;
    } else if (u == "/-") {
      quarantine = true;
    } else if (u == "/E") {
      erase = true;
    } else if (u == "/?") {
      s.help = true;
    } else {
      struct stat st {};
      if (arg.find('/', 1) == std::string::npos && ::lstat(arg.c_str(), &st) != 0)
        return Error{"Unknown switch " + arg};
      s.switches.pop_back();
      paths.push_back(arg);
    }
  }
  if (quarantine && erase) return Error{"Switches /- and /E cannot be used together"};
  s.action = erase ? InfectedAction::Delete : quarantine ? InfectedAction::Quarantine
                                                         : InfectedAction::Report;
  if (!paths.empty()) {
    s.path = paths.back();
    s.ignored.assign(paths.begin(), paths.end() - 1);
  }
  return s;
}

std::string usageText(const std::string& programName) {
  return "Usage: " + programName + " [switches] drive-or-path\r\n"
         "       " + programName + " /RESTORE=name    " + programName + " /RESTORE    (list)\r\n"
         "  A DOS path (C:\\DATA) goes through the drive map; a host path (/home/x, docs/a)\r\n"
         "  is scanned as it is.\r\n"
         "  /W=file  write the report to file      /WA  add to the report instead\r\n"
         "  /R       do not scan subfolders        /U   do not unpack compressed files\r\n"
         "  /A       do not look inside archives   /V   report every matching signature\r\n"
         "  /MD-     do not look inside mailboxes  /MP- do not look inside mail messages\r\n"
         "  /O-      no line for clean files\r\n"
         "  /-       move infected files to the quarantine folder QUARANT\r\n"
         "  /E       delete infected files\r\n"
         "  /RESTORE=name  put a file from QUARANT back where it was\r\n"
         "  --detect-pua[=yes|no]  also load the signatures of possibly unwanted applications\r\n"
         "  /?, --help     this text          --version  the version\r\n"
         "Esc, Ctrl-C, SIGTERM and SIGHUP stop the scan; the report says so.\r\n"
         "Exit status: 0 clean  1 infected  2 errors.\r\n";
}

}  // namespace fenru::scanner
