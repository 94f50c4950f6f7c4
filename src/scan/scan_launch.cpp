#include "frame/program.h"
#include "outside/scan_command.h"

namespace fenru {

Place scanLaunch(Program& prog) {
  const ProgramState& st = prog.state;
  if (st.scannerName == "NONE") return Place::MainMenu;
  Console& con = prog.console;
  con.setColour(15, 0);
  con.clearScreen();
  con.setColour(11, 0);
  con.printLine("                   Press Esc to disable scanning");
  con.setColour(15, 0);
  // No handler of its own: a line over the limit fails into whichever one is current.
  prog.files.runCommand(scanCommandLine(st.scannerName, st.options, st.scanPath));
  return Place::ReportViewer;
}

}  // namespace fenru
