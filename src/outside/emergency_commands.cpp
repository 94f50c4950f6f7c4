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
  return {
      {"COPYING HIMEM.SYS", copyToFloppy("HIMEM.SYS")},
      {"COPYING SMARTDRV.EXE", copyToFloppy("SMARTDRV.EXE")},
      {"COPYING CARVE.EXE A:", copyToFloppy("CARVE.EXE")},
      {"COPYING UNZIP.EXE A:", copyToFloppy("UNZIP.EXE")},
      {"COPYING XMSDSK.EXE A:", copyToFloppy("XMSDSK.EXE")},
      {"COPYING COPYF.BAT A:", copyToFloppy("COPYF.BAT")},
      {"COPYING AUTOEXEC.BAT A:", copyToFloppy(scripts.path("AUTOEXEC.BAT"))},
      {"COPYING CONFIG.SYS A:", copyToFloppy(scripts.path("CONFIG.SYS"))},
  };
}

std::string zipCommand(std::string_view scannerName) {
  return std::string(kZipPrefix) + std::string(scannerName);
}

std::string copyToFloppy(std::string_view name) {
  return "COPY " + std::string(name) + " A:";
}

}  // namespace fenru
