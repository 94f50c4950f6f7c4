#pragma once

#include <optional>
#include <string>

#include "outside/scan_command.h"

namespace fenru {

// Every place the program can be in. A screen function runs one place and names the next;
// handlers are places too (a failure continues at the current handler's place).
enum class Place {
  // frame
  StartUp,          // probes, then the installation or StartUpRest
  StartUpRest,      // scan path, boot folder, UPDATE$, then the main menu
  MainMenu,
  ExitScreen,       // "PROGRAM TERMINATED", then the program ends
  // scan
  ScanOptions,
  ScanLaunch,
  ReportViewer,
  ReportViewerFailed,  // the viewer's failure handler
  // update
  DataUpdate,
  ListFileMissing,     // the XIR.SET failure handler
  Installation,
  // emergency
  EmergencyEntry,      // enterEmergencyMenu
  EmergencyMenu,       // showEmergencyMenu
  Information,         // showInformation
  BootDisk,            // createBootDisk, then the emergency menu
  AvDiskSet,           // createAvDiskSet
  // the program has ended; ProgramState::endKind says how
  Ended,
};

enum class EndKind {
  None,
  EndProgram,   // endProgram: colours 15 on 0, cursor home, exit 0
  ExitScreen,   // main menu's exit screen: colours and cursor stay, exit 0
  Unhandled,    // an unhandled failure: report, exit 1
};

// The one program-wide record every screen reads and writes.
struct ProgramState {
  std::string scannerName = "NONE";
  int downloaderMissing = 0;
  int windowsVersion = 0;
  std::string bootDir;
  std::string lastUpdate;
  std::string scanPath;
  ScanOptions options;
  std::string osLabel;
  std::string setLabel;

  // The one failure-handler slot.
  std::optional<Place> handler;

  EndKind endKind = EndKind::None;
  std::string failureName;  // for EndKind::Unhandled
};

// Windows 9x or ME (versions 4.0 to 4.9): the systems the emergency disk set is made on.
constexpr bool onWindows9xOrMe(const ProgramState& st) {
  return st.windowsVersion >= 40 && st.windowsVersion <= 49;
}

// Windows ME, whose boot disk takes its system files from the start-up disk folder.
constexpr bool onWindowsMe(const ProgramState& st) { return st.windowsVersion == 49; }

}  // namespace fenru
