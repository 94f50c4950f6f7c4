/*
 * Writes a launcher script that exports the filled-in entries as STANDIN_ variables and then
 * becomes fenru-standin, and reads a log back as lines.
 */
#include "support/standin.h"

#include <fstream>
#include <utility>

#include "support/program_fixture.h"

namespace fenru::testing {

namespace {

std::string quoted(const std::string& s) {
  std::string out = "'";
  // A single quote cannot stand inside single quotes, so it closes them, adds an escaped one and
  // opens them again: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

void writeStandIn(const fs::path& at, const StandIn& s) {
  const std::pair<const char*, std::string> entries[] = {
      {"LOG", s.log.string()},
      {"LAST", s.last.string()},
      {"ECHO", s.echo ? "1" : ""},
      {"SAY", s.say},
      {"PROBE", s.probe},
      {"VER", s.ver.string()},
      {"FLOPPY", s.floppy ? "1" : ""},
      {"FLOPPY_FAILS", s.floppyFails ? std::to_string(s.floppyFails) : ""},
      {"FLOPPY_REFUSES", s.floppyRefuses},
      {"REPORT", s.report},
      {"LINGER", s.linger},
      {"SLEEP", s.sleep},
  };
  if (!at.parent_path().empty()) fs::create_directories(at.parent_path());
  std::ofstream script(at, std::ios::binary | std::ios::trunc);
  script << "#!/bin/sh\n";
  // Flags left false, a zero count and empty texts have become "" above and are not exported.
  for (const auto& [name, value] : entries)
    if (!value.empty()) script << "export STANDIN_" << name << "=" << quoted(value) << "\n";
  script << "exec " << quoted((binDir() / "fenru-standin").string()) << " \"$@\"\n";
  script.close();
  fs::permissions(at, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec);
}

std::vector<std::string> logLines(const fs::path& log) {
  std::vector<std::string> out;
  std::ifstream in(log);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

}  // namespace fenru::testing
