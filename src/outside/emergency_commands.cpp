#include "outside/emergency_commands.h"

namespace fenru {

std::vector<std::string_view> configSysLines(int windowsVersion) {
  std::vector<std::string_view> lines;
  if (windowsVersion != 49) lines.push_back("DEVICE=HIMEM.SYS /TESTMEM:OFF");
  for (std::string_view l : {"FILES=20", "BUFFERS=20", "DOS=HIGH,UMB", "STACKS=9,256", "LASTDRIVE=Z"})
    lines.push_back(l);
  return lines;
}

std::vector<BootCopy> bootFileCopies(const ScriptFolder& scripts) {
  // The first two messages have no " A:" at their end; the screen shows them as they stand.
  const std::pair<const char*, std::string> copies[] = {
      {"COPYING HIMEM.SYS", "HIMEM.SYS"},
      {"COPYING SMARTDRV.EXE", "SMARTDRV.EXE"},
      {"COPYING CARVE.EXE A:", "CARVE.EXE"},
      {"COPYING UNZIP.EXE A:", "UNZIP.EXE"},
      {"COPYING XMSDSK.EXE A:", "XMSDSK.EXE"},
      {"COPYING COPYF.BAT A:", "COPYF.BAT"},
      {"COPYING AUTOEXEC.BAT A:", "AUTOEXEC.BAT"},
      {"COPYING CONFIG.SYS A:", "CONFIG.SYS"},
  };
  std::vector<BootCopy> out;
  for (const auto& [message, name] : copies) {
    // The boot scripts come from the script folder; everything else from here.
    const bool script = name == "AUTOEXEC.BAT" || name == "CONFIG.SYS";
    const std::string source = script ? scripts.path(name) : name;
    out.push_back({message, copyToFloppy(source), source, "A:\\" + name});
  }
  return out;
}

std::string zipCommand(std::string_view scannerName) {
  return std::string(kZipPrefix) + std::string(scannerName);
}

std::string copyToFloppy(std::string_view name) {
  return "COPY " + std::string(name) + " A:";
}

}  // namespace fenru
