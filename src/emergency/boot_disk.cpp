/*
 * Makes a boot floppy in A: and reports what a failed try left out. createBootDisk runs the
 * rounds: fetch the two drivers, ask for a disk, erase it, transfer the system files, then copy
 * the rest and test what arrived. The commands' exit statuses are not looked at; presence tests
 * decide whether a round succeeded. A round that falls short after the prompt leaves its reason in
 * one string, which the next prompt shows, so the user can try again or leave with Esc.
 */
#include "emergency/boot_disk.h"

#include <array>
#include <string>
#include <vector>

#include "emergency/boot_scripts.h"
#include "console/drawing.h"
#include "outside/emergency_commands.h"

namespace fenru {

namespace {

// The command should leave the file in the current folder; the third text is the whole line shown
// when it did not.
struct DriverFetch {
  std::string_view command, file, missing;
};
constexpr std::array<DriverFetch, 2> kDrivers{{
    {kCopyHimem, "HIMEM.SYS", "                       HIMEM.SYS NOT FOUND IN WINDOWS FOLDER"},
    {kCopySmartdrv, "SMARTDRV.EXE", "                     SMARTDRV.EXE NOT FOUND IN WINDOWS FOLDER"},
}};
constexpr std::string_view kDriverAdvice =
    "               PLEASE COPY HIMEM.SYS AND SMARTDRV.EXE TO THIS FOLDER";

constexpr std::array<Text, 5> kInsertDisk{{
    {5, 1, "                  WINDOWS 9X/ME BOOT DISK CREATION", kLightCyan},
    {0, 1, "", kLightCyan},
    {0, 1, "                 INSERT A FORMATTED DISK IN DRIVE A:", kLightCyan},
    {0, 1, "", kLightCyan},
    {0, 1, "                      PRESS ENTER WHEN READY", kYellow},
}};
// The prompt fills rows 5 to 9, so the reason on row 11 and the Esc line on row 13 stand clear
// below it.
constexpr int kWhyRow = 11;
constexpr std::size_t kWidth = 78;
constexpr std::string_view kEscToMenu = "                PRESS ESC TO RETURN TO THE EMERGENCY MENU";

constexpr std::array<Text, 10> kFinishedDisk{{
    {5, 1, "                     FINISHED BOOT DISK CREATION", kLightCyan},
    {0, 1, "", kLightCyan},
    {0, 1, "           MAKE SURE TO SLIDE THE WRITE PROTECT TAB IN PLACE", kLightCyan},
    {0, 1, "", kLightCyan},
    {0, 1, "                LABEL DISK 'QEB/TRANIK AV BOOT DISK'", kLightCyan},
    {0, 1, "", kLightCyan},
    {0, 1, "                           FOR ", kLightCyan, kBlack, false},
    {0, 1, "", kWhite},  // osLabel goes here
    {0, 1, "", kYellow},
    {0, 1, "                          PRESS ANY KEY", kYellow},
}};
// Counted from 0. The line before it ends without a line break, so the label lands right behind
// "FOR "; lines added above it must move this number too.
constexpr std::size_t kOsLabelLine = 7;

constexpr Text kCopyingSystemFiles{0, 1, "                       COPYING SYSTEM FILES", kWhite};

std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace

bool fetchBootDrivers(Program& prog) {
  Console& console = prog.console;
  for (const DriverFetch& driver : kDrivers) {
    // The file's presence decides, not the command's status, so a driver that was already in the
    // folder passes too.
    prog.commands.runCommand(driver.command);
    if (prog.file.present(std::string(driver.file))) continue;
    prog.file.closeAllFiles();
    prog.handler.detachHandler();
    clearScreen(console, kLightRed);
    const std::array<Text, 2> missing{{
        {10, 1, driver.missing, kLightRed},
        {12, 1, kDriverAdvice, kYellow},
    }};
    draw(console, missing);
    console.endProgram();
    prog.state.endKind = EndKind::EndProgram;
    return false;
  }
  return true;
}

void transferSystemFiles(Program& prog) {
  OpenFile& file = prog.file;
  if (!onWindowsMe(prog.state)) {
    prog.commands.runCommand(kSysA);
    // createBootDisk pauses once more after this, so this path waits twelve clock changes in all
    // and the ME path six.
    prog.commands.settlePause();
    return;
  }
  // A separate script folder is made by writeBootScripts on the way into the emergency menu;
  // nothing here makes it.
  const std::string msdosSys = scriptFolder(prog).path("MSDOS.SYS");
  prog.commands.runCommand(kCopyIoSys);
  prog.commands.runCommand(kAttribIoSys);
  prog.commands.runCommand(kCopyCommandCom);
  file.openForWriting(msdosSys);
  file.writeLine(std::string(kMsdosSysLine));
  // Closed before the copy, so that the command finds the whole file on disk.
  file.closeAllFiles();
  prog.commands.runCommand(copyToFloppy(msdosSys));
  prog.commands.runCommand(kAttribMsdosSys);
  prog.commands.runCommand("ERASE " + msdosSys);
}

std::string copyBootFiles(Program& prog) {
  Console& console = prog.console;
  std::vector<std::string> lacking, notHere;
  for (const BootCopy& copy : bootFileCopies(scriptFolder(prog))) {
    clearScreen(console, kWhite);
    draw(console, Text{0, 1, copy.message, kWhite});
    prog.commands.runCommand(copy.command);
  }
  // Testing in a second pass, after all the copies, lets one report name every file that did not
  // arrive.
  for (const BootCopy& copy : bootFileCopies(scriptFolder(prog))) {
    if (prog.file.present(copy.onFloppy)) continue;
    // Drops a prefix the length of "A:\", so "A:\CONFIG.SYS" would be listed as "CONFIG.SYS".
    lacking.push_back(copy.onFloppy.substr(3));
    // Tells a disk that did not take a file from a file that was not here to copy.
    if (!prog.file.present(copy.source)) notHere.push_back(copy.source);
  }
  if (!lacking.empty()) {
    std::string why = "THE LAST DISK DID NOT TAKE " + joinNames(lacking);
    if (!notHere.empty()) why += " - NOT IN THIS FOLDER: " + joinNames(notHere);
    // A reason of 90 characters keeps its first 75 and gets three dots, 78 in all.
    if (why.size() > kWidth) why = why.substr(0, kWidth - 3) + "...";
    return why;
  }
  clearScreen(console, kWhite);
  std::array<Text, kFinishedDisk.size()> finished = kFinishedDisk;
  finished[kOsLabelLine].text = prog.state.osLabel;
  draw(console, finished);
  console.setColour(kWhite, kBlack);  // the key is waited for in white
  waitForKey(console);
  return "";
}

bool createBootDisk(Program& prog) {
  Console& console = prog.console;
  std::string why;  // what the last disk lacked; shown when the disk is asked for again
  for (;;) {
    if (!fetchBootDrivers(prog)) return false;
    clearScreen(console, kWhite);
    draw(console, kInsertDisk);
    if (!why.empty()) {
      const std::array<Text, 2> again{{
          {kWhyRow, centredColumn(why.size()), why, kLightRed},
          {kWhyRow + 2, 1, kEscToMenu, kYellow},
      }};
      draw(console, again);
    }
    // Enter goes on; Esc leads back to the emergency menu (a missing or full drive A: would
    // otherwise keep the user here for good).
    if (!waitForEnterOrEsc(console)) return true;
    clearScreen(console, kYellow);  // the prompt's colour, as the screen was left
    draw(console, kCopyingSystemFiles);
    // Comes after the key test, so Esc at the first prompt leaves the disk as it was.
    prog.commands.runCommand(kEraseFloppy);
    transferSystemFiles(prog);
    prog.commands.settlePause();
    if (!prog.file.present(std::string(kFloppyCommandCom))) {
      // No interpreter arrived on the floppy: a beep, and the whole run again from the drivers.
      prog.file.closeAllFiles();
      prog.handler.detachHandler();
      console.beep();
      why = "THE LAST DISK DID NOT TAKE THE SYSTEM FILES (NO A:\\COMMAND.COM)";
      continue;
    }
    // An empty result means the finished screen has been shown; a text sends the loop round again.
    why = copyBootFiles(prog);
    if (why.empty()) return true;
    console.beep();
  }
}

Place bootDisk(Program& prog) {
  // False comes only from fetchBootDrivers, which has already ended the console program and set
  // endKind.
  return createBootDisk(prog) ? Place::EmergencyMenu : Place::Ended;
}

}  // namespace fenru
