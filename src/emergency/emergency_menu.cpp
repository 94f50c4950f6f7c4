#include "emergency/emergency_menu.h"

#include <array>
#include <string>

#include "emergency/boot_scripts.h"
#include "console/drawing.h"
#include "console/keys.h"
#include "frame/program.h"

namespace fenru {

namespace {

struct ToolProbe {
  std::string_view file, missing;
};
constexpr std::array<ToolProbe, 3> kToolProbes{{
    {"ZIP.EXE", "ZIP.EXE NOT FOUND"},
    {"CARVE.EXE", "CARVE.EXE NOT FOUND"},
    {"XMSDSK.EXE", "XMSDSK.EXE NOT FOUND"},
}};

constexpr std::array<Text, 9> kMenu{{
    {6, 28, "(I)", 14, 0, false},
    {6, 31, "nformation", 7, 0, true},
    {8, 28, "(B)", 15, 0, false},
    {8, 31, "oot disk create", 7, 0, true},
    {10, 28, "(A)", 15, 0, false},
    {10, 31, "V Disk set create", 7, 0, true},
    {12, 28, "(E)", 11, 0, false},
    {12, 31, "xit", 7, 0, true},
    {22, 1, "                   Emergency boot disk set creation", 11, 0, true},
}};

// Rows 1-21 of the information screen; the contact line and the prompt follow.
constexpr std::array<Text, 21> kInformation{{
    {0, 1, "        EMERGENCY BOOT DISK SET CREATION FOR QEB AND TRANIK DOS", 15, 9},
    {0, 1, "", 15, 9},
    {0, 1, "A total of four formatted disks are required, including one for the boot disk.", 15, 9},
    {0, 1, "This program erases but does not format the disks before writing files. The", 15, 9},
    {0, 1, "disks should be labeled clearly. The boot disk can be labeled as:", 15, 9},
    {0, 1, "                          QEB/TRANIK AV BOOT", 14, 9},
    {0, 1, "                             FOR WIN 9x", 14, 9},
    {0, 1, "The second line would be 'FOR WIN ME' if the disk is prepared using that OS.", 15, 9},
    {0, 1, "The first of the three AV disks should be labeled as JX-DOS AV001 or as", 15, 9},
    {0, 1, "JX-DAILY AV001 or as FENRU 001 in order to distinquish between the three", 15, 9},
    {0, 1, "three different interactive programs which can be used. The particular", 15, 9},
    {0, 1, "interactive DOS program is included and it will run automatically at boot.", 15, 9},
    {0, 1, "", 15, 9},
    {0, 1, "A special RAM drive creation utility XMSDSK.EXE is copied to the boot disk. It", 15, 9},
    {0, 1, "is set to create a 10 meg RAM drive with letter Z: assigned. SMARTDRV.EXE is", 15, 9},
    {0, 1, "included to speed up AV scanning. 16 meg minimum of RAM are required.", 15, 9},
    {0, 1, "", 15, 9},
    {0, 1, "A batch file named COPYF.BAT is invoked by AUTOEXEC.BAT at boot time. This", 15, 9},
    {0, 1, "batch controls the process of copying from disks to RAM drive and then", 15, 9},
    {0, 1, "joining and unzipping the zip of required AV files.", 15, 9},
    {0, 1, "", 15, 9},
}};
constexpr std::string_view kContactLead = "       Please email comments and bug reports to ";
constexpr std::string_view kInformationPrompt = "                            Press any key";

Place endProgram(Program& prog) {
  prog.console.endProgram();
  prog.state.endKind = EndKind::EndProgram;
  return Place::Ended;
}

}  // namespace

Place enterEmergencyMenu(Program& prog) {
  Console& console = prog.console;
  console.setColour(15, 0);
  console.clearScreen();
  console.moveCursor(10, 28);
  console.setColour(12, 0);
  prog.state.osLabel = prog.state.windowsVersion == 49 ? "WIN ME" : "WIN 9x";
  for (const ToolProbe& tool : kToolProbes) {
    if (prog.file.present(std::string(tool.file))) continue;
    prog.file.closeAllFiles();
    prog.handler.detachHandler();
    console.printLine(tool.missing);
    return endProgram(prog);
  }
  prog.handler.detachHandler();
  writeBootScripts(prog);
  return Place::EmergencyMenu;
}

Place showEmergencyMenu(Program& prog) {
  Console& console = prog.console;
  console.setColour(15, 0);
  console.clearScreen();
  draw(console, kMenu);
  for (;;) {
    const std::string key = waitForKey(console);
    if (key == "B" || key == "b") return Place::BootDisk;
    if (key == "A" || key == "a") return Place::AvDiskSet;
    if (key == "e" || key == "E") return Place::MainMenu;
    if (key == "i" || key == "I") return Place::Information;
  }
}

Place showInformation(Program& prog) {
  Console& console = prog.console;
  console.setColour(15, 9);
  console.clearScreen();
  draw(console, kInformation);
  // The row must stay inside 79 columns, or it would wrap and scroll the page twice.
  std::string contact = std::string(kContactLead) + prog.settings.contact;
  if (contact.size() > 79) contact.resize(79);
  console.printLine(contact);
  console.printLine("");
  console.setColour(12, 9);
  console.printLine(kInformationPrompt);
  console.waitForAnyKey();
  return Place::EmergencyMenu;
}

}  // namespace fenru
