#include "scan/scan_launch.h"

#include "console/drawing.h"
#include "frame/program.h"
#include "outside/scan_command.h"

namespace fenru {

namespace {

constexpr std::string_view kHeading = "                   Press Esc to disable scanning";
constexpr std::string_view kNoNewReport =
    "The scan wrote no new REPORT.TXT. Press any key for the main menu.";

}  // namespace

Place scanLaunch(Program& prog) {
  const ProgramState& st = prog.state;
  if (st.scannerName == "NONE") return Place::MainMenu;
  Console& con = prog.console;
  beginCommandScreen(con, kHeading);
  const auto before = prog.file.stamp("REPORT.TXT");
  // No handler of its own: a line over the limit fails into whichever one is current.
  prog.commands.runCommand(scanCommandLine(st.scannerName, st.options, st.scanPath));
  const auto after = prog.file.stamp("REPORT.TXT");
  if (!after || after == before) {
    // No new report: the scanner's last lines above say why (a full disk, a read-only
    // folder, no scanner at all). The viewer would show an old report as this scan's, or
    // drop to the menu without a word, so the screen stays until a key is pressed.
    draw(con, Text{0, 1, kNoNewReport, kLightRed});
    con.setColour(kWhite, kBlack);
    con.waitForAnyKey();
    return Place::MainMenu;
  }
  return Place::ReportViewer;
}

}  // namespace fenru
