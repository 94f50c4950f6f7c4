/*
 * Runs the screen where the scan's switches and path are chosen. scanOptions resets both in the
 * program state, then loops on keys: a key changes the state, and drawScanOptions paints the whole
 * screen again from it. The two switch tables serve the drawing as well as the digit keys. The
 * choices stay in the state when the screen is left, which is how they reach the scan.
 */
#include "scan/scan_options.h"

#include <array>
#include <string>

#include "console/drawing.h"

namespace fenru {

namespace {

constexpr int kKeyColour = kYellow, kOnColour = kWhite, kOffColour = kLightGrey;

struct SwitchRow {
  int ScanOptions::*field;
  char key;  // the text shown for it, and the digit key that flips it
  const char* label;
  int row, col;
};

// In drawing order: the left column, then (after the path) the right one.
constexpr std::array kLeftSwitches{
    SwitchRow{&ScanOptions::packedFiles, '1', " Packed files", 3, 1},
    SwitchRow{&ScanOptions::subdirectories, '2', " Subdirectory scanning", 5, 1},
    SwitchRow{&ScanOptions::archives, '3', " Archives", 7, 1},
    SwitchRow{&ScanOptions::mailBases, '4', " Mail Bases", 9, 1},
};
// Order matters here and in the left table: digitSwitch finds a switch by its position, not by its
// `key`, so a moved row would answer to another digit than the one shown.
constexpr std::array kRightSwitches{
    SwitchRow{&ScanOptions::redundantScan, '5', " Redundant scan", 3, 46},
    SwitchRow{&ScanOptions::okMessages, '6', " OK messages", 5, 46},
    SwitchRow{&ScanOptions::appendToLog, '7', " Append to log file", 7, 46},
    SwitchRow{&ScanOptions::cleanInfected, 'C', " Clean infected files", 9, 46},
    SwitchRow{&ScanOptions::deleteInfected, 'D', " Delete infected files", 11, 46},
};

// Each key letter runs on into the rest of its word ("S" + "can").
constexpr std::array<Text, 4> kMenuHints{{
    {19, 34, "S", kKeyColour, kBlack, false},
    {0, 1, "can", kOffColour},
    {20, 34, "M", kKeyColour, kBlack, false},
    {0, 1, "enu", kOffColour},
}};
constexpr std::array<Text, 2> kPathHint{{
    {13, 1, "P", kKeyColour, kBlack, false},
    {0, 1, "ath select:", kOffColour},
}};
constexpr int kPathRow = 14;

void drawSwitch(Console& con, const ScanOptions& opts, const SwitchRow& sw) {
  // The key is a single char without a terminator, so the view is given its length of 1.
  draw(con, Text{sw.row, sw.col, std::string_view(&sw.key, 1), kKeyColour, kBlack, false});
  draw(con, Text{0, 1, sw.label, opts.*sw.field == 1 ? kOnColour : kOffColour});
}

// The digit keys 1-7 flip these switches.
int ScanOptions::*digitSwitch(const std::string& key) {
  // Checked before any indexing; the null member pointer tells scanOptions that the key is no
  // digit switch.
  if (key.size() != 1 || key[0] < '1' || key[0] > '7') return nullptr;
  int i = key[0] - '1';
  // '5' gives i = 4 and so the first right-hand row, '7' the third; the last two rows have letter
  // keys and are out of reach here.
  return i < 4 ? kLeftSwitches[i].field : kRightSwitches[i - 4].field;
}

// Turning one of an exclusive pair on turns the other off; turning it off leaves the other.
void toggleExclusive(int& on, int& other) {
  if (on == 1) {
    on = 0;
    return;
  }
  on = 1;
  // With clean on, pressing D sets delete to 1 and clean to 0, so the two are never on together.
  if (other == 1) other = 0;
}

}  // namespace

void drawScanOptions(Program& prog) {
  Console& con = prog.console;
  const ProgramState& st = prog.state;
  con.setColour(kWhite, kBlack);
  con.clearScreen();
  draw(con, kMenuHints);
  for (const SwitchRow& sw : kLeftSwitches) drawSwitch(con, st.options, sw);
  draw(con, kPathHint);
  draw(con, Text{kPathRow, 1, st.scanPath, kWhite});
  for (const SwitchRow& sw : kRightSwitches) drawSwitch(con, st.options, sw);
}

bool acceptedScanPath(std::string_view line) {
  // Must come first, since both line[0] and line[1] are read below. Only the drive is judged: "C:"
  // passes, "1:" does not, and whatever follows the colon is not looked at.
  if (line.size() < 2) return false;
  if (line[1] != ':') return false;
  const int code = static_cast<unsigned char>(line[0]);
  if (code < 65) return false;
  if (code > 122) return false;
  // Codes 91 to 96 are the punctuation between 'Z' and 'a'.
  if (code > 90 && code < 97) return false;
  return true;
}

void enterScanPath(Program& prog) {
  Console& con = prog.console;
  const std::string blanks(Screen::kCols, ' ');
  for (;;) {
    con.setColour(kWhite, kBlack);
    con.moveCursor(kPathRow, 1);
    // A refused path may have wrapped over several rows, so they are blanked before each new try.
    for (int i = 0; i < 9; ++i) con.printText(blanks);  // rows 14-22
    con.moveCursor(kPathRow, 1);
    con.setColour(kWhite, kRed);
    prog.state.scanPath = con.readLine();  // kept even when refused; asked again at once
    if (acceptedScanPath(prog.state.scanPath)) break;
  }
  // Replaces the red input field and the blanked rows with the normal screen, so the caller need
  // not redraw.
  drawScanOptions(prog);
}

Place scanOptions(Program& prog) {
  ProgramState& st = prog.state;
  // Every entry to the screen starts from these values; earlier choices are not carried over.
  st.options = ScanOptions{.packedFiles = 1, .subdirectories = 1, .archives = 1, .mailBases = 1,
                           .redundantScan = 0, .okMessages = 0, .appendToLog = 0,
                           .cleanInfected = 0, .deleteInfected = 0};
  // Already passes acceptedScanPath, so S can be pressed at once without P.
  st.scanPath = "C:";
  drawScanOptions(prog);
  for (;;) {
    const std::string key = waitForKey(prog.console);
    ScanOptions& o = st.options;
    if (key == "S" || key == "s") return Place::ScanLaunch;
    if (key == "M" || key == "m") return Place::MainMenu;
    if (key == "D" || key == "d") {
      toggleExclusive(o.deleteInfected, o.cleanInfected);
    } else if (key == "C" || key == "c") {
      toggleExclusive(o.cleanInfected, o.deleteInfected);
    } else if (auto field = digitSwitch(key)) {
      // Anything other than 1 becomes 1, so the field holds exactly 0 or 1 afterwards, as the
      // switch texts need.
      o.*field = o.*field == 1 ? 0 : 1;
    } else if (key == "P" || key == "p") {
      enterScanPath(prog);
      continue;
    } else {
      continue;  // dropped without a redraw
    }
    drawScanOptions(prog);
  }
}

}  // namespace fenru
