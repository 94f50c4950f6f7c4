/*
 * Leads the user into making the emergency disks: each screen function draws its page and returns
 * the Place to go to next. Entry takes the work lock, then looks for three tools, then writes the
 * boot scripts, and only after that hands over to the menu. A busy lock sends the user back to the
 * main menu, and an absent tool ends the program. The menu turns a letter into a Place, and the
 * information page returns to the menu after a key.
 */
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
// Probed in this order, and the first absent tool ends the search, so at most one is named: with
// CARVE.EXE and XMSDSK.EXE both absent, the message is about CARVE.EXE.
constexpr std::array<ToolProbe, 3> kToolProbes{{
    {"ZIP.EXE", "ZIP.EXE NOT FOUND"},
    {"CARVE.EXE", "CARVE.EXE NOT FOUND"},
    {"XMSDSK.EXE", "XMSDSK.EXE NOT FOUND"},
}};

// The probes' screen: the cursor waits where a missing tool is named, in its colour (the boot
// scripts are then written from there).
constexpr Text kProbeLine{10, 28, "", kLightRed, kBlack, false};

// A choice is two texts so that its letter gets its own colour: "(B)" fills columns 28 to 30 and
// the rest starts at 31, so the two must move together.
constexpr std::array<Text, 9> kMenu{{
    {6, 28, "(I)", kYellow, kBlack, false},
    {6, 31, "nformation", kLightGrey},
    {8, 28, "(B)", kWhite, kBlack, false},
    {8, 31, "oot disk create", kLightGrey},
    {10, 28, "(A)", kWhite, kBlack, false},
    {10, 31, "V Disk set create", kLightGrey},
    {12, 28, "(E)", kLightCyan, kBlack, false},
    {12, 31, "xit", kLightGrey},
    {22, 1, "                   Emergency boot disk set creation", kLightCyan},
}};

// The menu's letters, in either case; every other key is dropped.
struct MenuKey {
  char letter;
  Place next;
};
constexpr std::array<MenuKey, 4> kMenuKeys{{
    {'B', Place::BootDisk},
    {'A', Place::AvDiskSet},
    {'E', Place::MainMenu},
    {'I', Place::Information},
}};

// Rows 1-21 of the information screen; the contact line and the prompt follow.
constexpr std::array<Text, 21> kInformation{{
    {0, 1, "        EMERGENCY BOOT DISK SET CREATION FOR QEB AND TRANIK DOS", kWhite, kLightBlue},
    {0, 1, "", kWhite, kLightBlue},
    {0, 1, "A total of four formatted disks are required, including one for the boot disk.", kWhite, kLightBlue},
    {0, 1, "This program erases but does not format the disks before writing files. The", kWhite, kLightBlue},
    {0, 1, "disks should be labeled clearly. The boot disk can be labeled as:", kWhite, kLightBlue},
    {0, 1, "                          QEB/TRANIK AV BOOT", kYellow, kLightBlue},
    {0, 1, "                             FOR WIN 9x", kYellow, kLightBlue},
    {0, 1, "The second line would be 'FOR WIN ME' if the disk is prepared using that OS.", kWhite, kLightBlue},
    {0, 1, "The first of the three AV disks should be labeled as JX-DOS AV001 or as", kWhite, kLightBlue},
    {0, 1, "JX-DAILY AV001 or as FENRU 001 in order to distinquish between the three", kWhite, kLightBlue},
    {0, 1, "three different interactive programs which can be used. The particular", kWhite, kLightBlue},
    {0, 1, "interactive DOS program is included and it will run automatically at boot.", kWhite, kLightBlue},
    {0, 1, "", kWhite, kLightBlue},
    {0, 1, "A special RAM drive creation utility XMSDSK.EXE is copied to the boot disk. It", kWhite, kLightBlue},
    {0, 1, "is set to create a 10 meg RAM drive with letter Z: assigned. SMARTDRV.EXE is", kWhite, kLightBlue},
    {0, 1, "included to speed up AV scanning. 16 meg minimum of RAM are required.", kWhite, kLightBlue},
    {0, 1, "", kWhite, kLightBlue},
    {0, 1, "A batch file named COPYF.BAT is invoked by AUTOEXEC.BAT at boot time. This", kWhite, kLightBlue},
    {0, 1, "batch controls the process of copying from disks to RAM drive and then", kWhite, kLightBlue},
    {0, 1, "joining and unzipping the zip of required AV files.", kWhite, kLightBlue},
    {0, 1, "", kWhite, kLightBlue},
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
  // The disk set writes AV.ZIP and the boot scripts here: one FENRU at a time.
  if (auto busy = prog.locks.take(prog.file, WorkLocks::Activity::EmergencySet, false)) {
    // Nothing has been drawn or written yet, so turning back here leaves the other holder's work
    // alone.
    showBusy(console, *busy, currentDosFolder(prog.drives));
    return Place::MainMenu;
  }
  clearScreen(console, kWhite);
  draw(console, kProbeLine);
  prog.state.osLabel = onWindowsMe(prog.state) ? "WIN ME" : "WIN 9x";
  for (const ToolProbe& tool : kToolProbes) {
    if (prog.file.present(std::string(tool.file))) continue;
    prog.file.closeAllFiles();
    prog.handler.detachHandler();
    // Row 0 means the cursor's place, which kProbeLine left at row 10, column 28, so the message
    // appears there.
    draw(console, Text{0, 1, tool.missing, kLightRed});
    return endProgram(prog);
  }
  // writeBootScripts expects no handler to be current, so that a file it cannot write fails as its
  // own step does.
  prog.handler.detachHandler();
  writeBootScripts(prog);
  return Place::EmergencyMenu;
}

Place showEmergencyMenu(Program& prog) {
  Console& console = prog.console;
  clearScreen(console, kWhite);
  draw(console, kMenu);
  // The page is drawn once; a key that matches no letter just leads to another wait, without a
  // redraw.
  for (;;) {
    const std::string key = waitForKey(console);
    for (const MenuKey& k : kMenuKeys)
      if (isLetter(key, k.letter)) return k.next;
  }
}

Place showInformation(Program& prog) {
  Console& console = prog.console;
  clearScreen(console, kWhite, kLightBlue);
  draw(console, kInformation);
  // The row must stay inside 79 columns, or it would wrap and scroll the page twice.
  std::string contact = std::string(kContactLead) + prog.settings.contact;
  // The lead takes 48 characters, which leaves 31 for the contact: one of 40 loses its last 9.
  if (contact.size() > 79) contact.resize(79);
  // The texts view contact without copying it, so it must have its final length before this table
  // is built and must live until draw returns.
  const std::array<Text, 3> end{{
      {0, 1, contact, kWhite, kLightBlue},
      {0, 1, "", kWhite, kLightBlue},
      {0, 1, kInformationPrompt, kLightRed, kLightBlue},
  }};
  draw(console, end);
  waitForKey(console);
  return Place::EmergencyMenu;
}

}  // namespace fenru
