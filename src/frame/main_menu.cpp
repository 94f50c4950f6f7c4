#include "frame/main_menu.h"

#include "console/drawing.h"
#include "frame/program.h"

namespace fenru {

namespace {

void print(Console& con, std::string_view text, bool lineEnd) {
  if (lineEnd)
    con.printLine(text);
  else
    con.printText(text);
}

void here(Console& con, int fg, std::string_view text, bool lineEnd) {
  con.setColour(fg, 0);
  print(con, text, lineEnd);
}

void at(Console& con, int row, int col, int fg, std::string_view text, bool lineEnd) {
  con.moveCursor(row, col);
  here(con, fg, text, lineEnd);
}

}  // namespace

void drawMainFrame(Program& prog) {
  Console& con = prog.console;
  con.setColour(7, 0);
  con.clearScreen();
  con.setColour(kWhite, kBlack);
  drawDoubleBox(con, 2, 2, 23, 78);
  con.setColour(11, 0);
  con.moveCursor(22, 8);
  con.printLine(kTitleLine);
  con.setColour(15, 0);
}

void drawMainMenu(Program& prog) {
  Console& con = prog.console;
  const ProgramState& st = prog.state;
  drawMainFrame(prog);
  at(con, 5, 20, 14, "Press a letter key to select from menu", true);
  at(con, 10, 28, 15, "S", false);
  here(con, 7, "can", true);
  if (st.downloaderMissing != 1) {
    at(con, 3, 20, 3, " Alt-Enter toggles full screen on/off", true);
    at(con, 8, 28, 15, "U", false);
    here(con, 7, "pdate data files", true);
    if (st.windowsVersion >= 40 && st.windowsVersion <= 49 && !st.bootDir.empty()) {
      at(con, 12, 28, 15, "C", false);
      here(con, 7, "reate emergency disk set", true);
    }
  }
  at(con, 14, 28, 11, "E", false);
  here(con, 7, "xit program", true);
  at(con, 20, 25, 12, "Last update: ", false);
  if (st.lastUpdate.empty())
    here(con, 11, "None", true);
  else
    here(con, 15, st.lastUpdate, true);
}

Place mainMenu(Program& prog) {
  Console& con = prog.console;
  const ProgramState& st = prog.state;
  drawMainMenu(prog);

  // Keys that match nothing are dropped without a redraw.
  for (;;) {
    const std::string key = con.readKey();
    if (key.empty()) continue;
    if ((key == "U" || key == "u") && st.downloaderMissing == 0) return Place::DataUpdate;
    if (key == "S" || key == "s") return Place::ScanOptions;
    if (key == "E" || key == "e") return Place::ExitScreen;
    if ((key == "C" || (key == "c" && st.downloaderMissing == 0)) && st.windowsVersion > 39 &&
        st.windowsVersion < 50)
      return Place::EmergencyEntry;
  }
}

Place exitScreen(Program& prog) {
  Console& con = prog.console;
  con.setColour(11, 0);
  con.clearScreen();
  con.moveCursor(10, 28);
  con.printLine("PROGRAM TERMINATED");
  prog.file.closeAllFiles();
  prog.state.endKind = EndKind::ExitScreen;
  return Place::Ended;
}

}  // namespace fenru
