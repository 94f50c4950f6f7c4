#include "frame/main_menu.h"

#include <array>

#include "console/drawing.h"
#include "frame/program.h"

namespace fenru {

namespace {

using Condition = bool (*)(const ProgramState&);

constexpr bool always(const ProgramState&) { return true; }
// The entries test the downloader flag against 1 and the keys against 0; both stay as they are.
constexpr bool downloaderEntries(const ProgramState& st) { return st.downloaderMissing != 1; }
constexpr bool downloaderKeys(const ProgramState& st) { return st.downloaderMissing == 0; }
constexpr bool emergencyEntry(const ProgramState& st) {
  return downloaderEntries(st) && onWindows9xOrMe(st) && !st.bootDir.empty();
}
constexpr bool emergencySmallC(const ProgramState& st) {
  return downloaderKeys(st) && onWindows9xOrMe(st);
}

// The menu's texts in drawing order, each drawn when its condition holds; the last update
// follows.
struct MenuText {
  Condition shown;
  Text text;
};

constexpr std::array<MenuText, 11> kMenu{{
    {always, {5, 20, "Press a letter key to select from menu", kYellow}},
    {always, {10, 28, "S", kWhite, kBlack, false}},
    {always, {0, 1, "can", kLightGrey}},
    {downloaderEntries, {3, 20, " Alt-Enter toggles full screen on/off", kCyan}},
    {downloaderEntries, {8, 28, "U", kWhite, kBlack, false}},
    {downloaderEntries, {0, 1, "pdate data files", kLightGrey}},
    {emergencyEntry, {12, 28, "C", kWhite, kBlack, false}},
    {emergencyEntry, {0, 1, "reate emergency disk set", kLightGrey}},
    {always, {14, 28, "E", kLightCyan, kBlack, false}},
    {always, {0, 1, "xit program", kLightGrey}},
    {always, {20, 25, "Last update: ", kLightRed, kBlack, false}},
}};

// The keys the menu takes, each in the states that allow it; every other key is dropped.
struct MenuKey {
  std::string_view key;
  Condition accepted;
  Place next;
};

constexpr std::array<MenuKey, 8> kMenuKeys{{
    {"U", downloaderKeys, Place::DataUpdate},
    {"u", downloaderKeys, Place::DataUpdate},
    {"S", always, Place::ScanOptions},
    {"s", always, Place::ScanOptions},
    {"E", always, Place::ExitScreen},
    {"e", always, Place::ExitScreen},
    // The capital needs no downloader and no boot folder; the small letter needs the downloader.
    {"C", onWindows9xOrMe, Place::EmergencyEntry},
    {"c", emergencySmallC, Place::EmergencyEntry},
}};

}  // namespace

void drawMainFrame(Program& prog) {
  Console& con = prog.console;
  clearScreen(con, kLightGrey);
  con.setColour(kWhite, kBlack);
  drawDoubleBox(con, 2, 2, 23, 78);
  draw(con, Text{22, 8, kTitleLine, kLightCyan});
  con.setColour(kWhite, kBlack);
}

void drawMainMenu(Program& prog) {
  Console& con = prog.console;
  const ProgramState& st = prog.state;
  drawMainFrame(prog);
  for (const MenuText& t : kMenu)
    if (t.shown(st)) draw(con, t.text);
  draw(con, st.lastUpdate.empty() ? Text{0, 1, "None", kLightCyan}
                                   : Text{0, 1, st.lastUpdate, kWhite});
}

Place mainMenu(Program& prog) {
  const ProgramState& st = prog.state;
  // Every update, installation and emergency disk set ends here: the folder is free again.
  prog.locks.release();
  drawMainMenu(prog);
  // Keys that match nothing are dropped without a redraw.
  for (;;) {
    const std::string key = waitForKey(prog.console);
    for (const MenuKey& k : kMenuKeys)
      if (key == k.key && k.accepted(st)) return k.next;
  }
}

Place exitScreen(Program& prog) {
  Console& con = prog.console;
  clearScreen(con, kLightCyan);
  draw(con, Text{10, 28, "PROGRAM TERMINATED", kLightCyan});
  prog.file.closeAllFiles();
  prog.state.endKind = EndKind::ExitScreen;
  return Place::Ended;
}

}  // namespace fenru
