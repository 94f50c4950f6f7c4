/*
 * Chooses where the boot disk's start-up scripts are written and writes them, one file open at a
 * time. Other steps ask scriptFolder again instead of storing its answer.
 */
#include "emergency/boot_scripts.h"

#include <filesystem>
#include <system_error>

namespace fenru {

namespace {

template <typename Lines>
void writeScript(OpenFile& file, const std::string& name, const Lines& lines) {
  file.openForWriting(name);
  for (std::string_view line : lines) file.writeLine(std::string(line));
  file.closeAllFiles();
}

}  // namespace

ScriptFolder scriptFolder(const Program& prog) {
  namespace fs = std::filesystem;
  std::optional<fs::path> c = prog.file.drives().root('C');
  if (!c) return {};
  std::error_code ec;
  fs::path here = fs::absolute(prog.file.hostPath("AUTOEXEC.BAT"), ec).parent_path();
  // The first test covers a failed absolute(), the last a failed equivalent(). Either one, like a
  // missing C:, gives an empty prefix, which means the current folder.
  if (ec || !fs::equivalent(here, *c, ec) || ec) return {};
  return {std::string(kOwnScriptFolder) + "\\"};
}

void writeBootScripts(Program& prog) {
  OpenFile& file = prog.file;
  ScriptFolder scripts = scriptFolder(prog);
  if (!scripts.prefix.empty()) prog.commands.runCommand(kMakeScriptFolder);
  writeScript(file, scripts.path("AUTOEXEC.BAT"), kAutoexecBat);
  writeScript(file, scripts.path("CONFIG.SYS"), configSysLines(prog.state.windowsVersion));
  writeScript(file, "COPYF.BAT", kCopyfBat);
}

}  // namespace fenru
