#include "emergency/boot_scripts.h"

#include <filesystem>
#include <system_error>

namespace fenru {

namespace {

template <typename Lines>
void writeScript(Files& files, const std::string& name, const Lines& lines) {
  files.openForWriting(name);
  for (std::string_view line : lines) files.writeLine(std::string(line));
  files.closeAllFiles();
}

}  // namespace

ScriptFolder scriptFolder(const Program& prog) {
  namespace fs = std::filesystem;
  std::optional<fs::path> c = prog.files.drives().root('C');
  if (!c) return {};
  std::error_code ec;
  fs::path here = fs::absolute(prog.files.hostPath("AUTOEXEC.BAT"), ec).parent_path();
  if (ec || !fs::equivalent(here, *c, ec) || ec) return {};
  return {std::string(kOwnScriptFolder) + "\\"};
}

void writeBootScripts(Program& prog) {
  Files& files = prog.files;
  ScriptFolder scripts = scriptFolder(prog);
  if (!scripts.prefix.empty()) files.runCommand(std::string(kMakeScriptFolder));
  writeScript(files, scripts.path("AUTOEXEC.BAT"), kAutoexecBat);
  writeScript(files, scripts.path("CONFIG.SYS"), configSysLines(prog.state.windowsVersion));
  writeScript(files, "COPYF.BAT", kCopyfBat);
}

}  // namespace fenru
