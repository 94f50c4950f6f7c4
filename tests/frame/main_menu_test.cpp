/*
 * Checks what the main menu draws and which keys it accepts for a given program state. A test
 * copies a MenuState into the fixture, queues keys and calls mainMenu, which returns the next
 * Place for an accepted letter and otherwise keeps reading. When the queue is empty the scripted
 * keyboard throws KeysExhausted, and this is how a test gets out of the key loop with the finished
 * screen still there to inspect. Expected screens are put together cell by cell in a GoldenScreen,
 * with rows and columns counted from 1.
 */
#include "frame/main_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/scripted_keys.h"
#include "support/golden_screen.h"
#include "support/program_fixture.h"

namespace fenru {
namespace {

using testing::GoldenScreen;
using testing::ProgramFixture;

// The defaults describe a state in which every entry is shown: downloader present, version between
// 40 and 49, boot folder known. A case names only the fields in which it differs.
struct MenuState {
  int downloaderMissing = 0;
  int windowsVersion = 41;
  std::string bootDir = "C:\\WINDOWS";
  // Empty stands for no update yet, which the menu shows as None.
  std::string lastUpdate;
};

// Has to run before mainMenu, which draws from these fields. It sets all four, so nothing the
// fixture put there shows through.
void apply(ProgramFixture& fx, const MenuState& m) {
  fx.state.downloaderMissing = m.downloaderMissing;
  fx.state.windowsVersion = m.windowsVersion;
  fx.state.bootDir = m.bootDir;
  fx.state.lastUpdate = m.lastUpdate;
}

// Draws the menu with no keys; the key loop then runs out of script.
void drawMenu(ProgramFixture& fx) {
  EXPECT_THROW(mainMenu(fx.program()), KeysExhausted);
}

// The main frame's characters (CP437 bytes) on a blank screen.
GoldenScreen frame() {
  GoldenScreen e;
  // A corner, 75 bars and a corner fill 77 cells, columns 2 to 78, which is why the right side
  // below stands in column 78.
  e.text(2, 2, "\xC9" + std::string(75, '\xCD') + "\xBB");
  for (int r = 3; r <= 22; ++r) {
    e.text(r, 2, "\xBA");
    e.text(r, 78, "\xBA");
  }
  e.text(23, 2, "\xC8" + std::string(75, '\xCD') + "\xBC");
  e.text(22, 8, kTitleLine);
  return e;
}

TEST(MainMenu, FullMenuScreen) {
  ProgramFixture fx;
  apply(fx, {.lastUpdate = "12-23-2026"});
  drawMenu(fx);
  GoldenScreen e = frame();
  e.text(3, 20, " Alt-Enter toggles full screen on/off");
  e.text(5, 20, "Press a letter key to select from menu");
  e.text(8, 28, "Update data files");
  e.text(10, 28, "Scan");
  e.text(12, 28, "Create emergency disk set");
  e.text(14, 28, "Exit program");
  e.text(20, 25, "Last update: 12-23-2026");
  struct Colour {
    // The background is not listed because it is 0 for every cell checked.
    int row, col, fg;
  };
  // The cells are picked where the colour changes. Row 3 is checked at column 21 because its text
  // starts with a blank at 20. "Last update: " is 13 characters from column 25, so the ten
  // characters of the date run from 38 to 47.
  for (const Colour& c : std::vector<Colour>{{1, 1, 7},   {2, 2, 15},  {23, 78, 15}, {22, 8, 11},
                                             {22, 60, 11}, {3, 21, 3},  {5, 20, 14},  {8, 28, 15},
                                             {8, 29, 7},   {10, 28, 15}, {10, 29, 7}, {12, 28, 15},
                                             {12, 29, 7},  {14, 28, 11}, {14, 29, 7}, {20, 25, 12},
                                             {20, 38, 15}, {20, 47, 15}})
    e.colour(c.row, c.col, {c.fg, 0});
  EXPECT_TRUE(e.whole(fx.screen()));
}

// The hint on row 3 and the update entry depend on the downloader alone. The emergency disk entry
// needs the downloader, a boot folder and a version from 40 to 49, so the cases stand on both
// sides of each limit.
TEST(MainMenu, EntriesFollowTheState) {
  struct Case {
    const char* what;
    MenuState state;
    bool hintAndUpdate, create;
  };
  const std::vector<Case> cases = {
      {"no downloader", {.downloaderMissing = 1}, false, false},
      {"no boot folder", {.bootDir = ""}, true, false},
      {"version 0", {.windowsVersion = 0}, true, false},
      {"version 39", {.windowsVersion = 39}, true, false},
      {"version 40", {.windowsVersion = 40}, true, true},
      {"version 49", {.windowsVersion = 49}, true, true},
      {"version 50", {.windowsVersion = 50}, true, false},
      {"version 62", {.windowsVersion = 62}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramFixture fx;
    apply(fx, c.state);
    drawMenu(fx);
    // Comparing two truth values checks presence and absence with the same line.
    EXPECT_EQ(fx.text(3, 20, 37) == " Alt-Enter toggles full screen on/off", c.hintAndUpdate);
    EXPECT_EQ(fx.text(8, 28, 17) == "Update data files", c.hintAndUpdate);
    EXPECT_EQ(fx.text(12, 28, 25) == "Create emergency disk set", c.create);
    // When the entry is hidden its first cell must be blank, since a partly drawn entry would also
    // differ from the full text.
    EXPECT_EQ(fx.text(12, 28, 1), c.create ? "C" : " ");
    EXPECT_EQ(fx.text(10, 28, 4), "Scan");
    EXPECT_EQ(fx.text(14, 28, 12), "Exit program");
  }
}

TEST(MainMenu, LastUpdateNoneOrStamp) {
  ProgramFixture fx;
  apply(fx, {});
  drawMenu(fx);
  EXPECT_EQ(fx.text(20, 25, 17), "Last update: None");
  // Column 38 is where a date would start; None stands there in colour 11 where a date has 15.
  EXPECT_EQ(fx.cell(20, 38).fg, 11);
}

// The keys follow looser rules than the display. With an empty bootDir the emergency entry is
// hidden, yet C and c both still lead there; without the downloader only the lower-case c is
// dropped. The version limits of 40 and 49 hold for both letters.
TEST(MainMenu, KeyRules) {
  struct Case {
    MenuState state;
    std::string key;
    std::optional<Place> next;  // nullopt: the key is dropped
  };
  const auto Emergency = Place::EmergencyEntry;
  const std::vector<Case> cases = {
      {{}, "S", Place::ScanOptions},
      {{}, "s", Place::ScanOptions},
      {{}, "U", Place::DataUpdate},
      {{}, "u", Place::DataUpdate},
      {{}, "E", Place::ExitScreen},
      {{}, "e", Place::ExitScreen},
      {{}, "C", Emergency},
      {{}, "c", Emergency},
      {{.downloaderMissing = 1}, "U", std::nullopt},
      {{.downloaderMissing = 1}, "u", std::nullopt},
      {{.downloaderMissing = 1}, "c", std::nullopt},
      {{.downloaderMissing = 1}, "C", Emergency},  // C is accepted without the downloader
      {{.bootDir = ""}, "C", Emergency},
      {{.bootDir = ""}, "c", Emergency},
      {{.windowsVersion = 40}, "c", Emergency},
      {{.windowsVersion = 49}, "C", Emergency},
      {{.windowsVersion = 0}, "C", std::nullopt},
      {{.windowsVersion = 39}, "c", std::nullopt},
      {{.windowsVersion = 50}, "C", std::nullopt},
      {{.windowsVersion = 62}, "c", std::nullopt},
      {{}, "x", std::nullopt},
      {{}, "5", std::nullopt},
      {{}, keys::kEnter, std::nullopt},
      {{}, keys::kEsc, std::nullopt},
      {{}, keys::kDown, std::nullopt},
      {{}, std::string("\0\x1f", 2), std::nullopt},  // Alt-S: an extended key, not "S"
  };
  for (const Case& c : cases) {
    ProgramFixture fx;
    apply(fx, c.state);
    fx.keys.push(c.key);
    SCOPED_TRACE("key " + ::testing::PrintToString(c.key) + " dm " +
                 std::to_string(c.state.downloaderMissing) + " wv " +
                 std::to_string(c.state.windowsVersion));
    if (c.next) {
      EXPECT_EQ(mainMenu(fx.program()), *c.next);
    } else {
      // A dropped key sends the menu back for another one, and the empty script then throws.
      EXPECT_THROW(mainMenu(fx.program()), KeysExhausted);
    }
  }
}

TEST(MainMenu, DroppedKeysRedrawNothingAndTheNextLetterCounts) {
  ProgramFixture quiet;
  drawMenu(quiet);
  // The cost of one plain drawing, taken from a separate fixture as the measure for the run with
  // keys.
  const long drawsOfMenu = quiet.console.drawCount();

  ProgramFixture fx;
  for (const std::string& k : {keys::kUp, keys::kEnter, std::string("7"), keys::kF1})
    fx.keys.push(k);
  drawMenu(fx);
  // Equal counts rule out even a redraw that would leave the same picture, which comparing the
  // screens alone would miss.
  EXPECT_EQ(fx.console.drawCount(), drawsOfMenu);
  EXPECT_EQ(fx.screen(), quiet.screen());

  // This call draws the menu again, so it has to come after the counts are compared.
  fx.keys.push(keys::kDown);
  fx.keys.push("s");
  EXPECT_EQ(mainMenu(fx.program()), Place::ScanOptions);
}

TEST(DrawMainFrame, LeavesTheCursorBelowTheTitleInBrightWhite) {
  ProgramFixture fx;
  // Leaves text and odd colours behind, so that the checks show the frame clears the screen to 7
  // on 0 and does not keep 4 on 2.
  fx.console.setColour(4, 2);
  fx.console.printText("old");
  drawMainFrame(fx.program());
  EXPECT_TRUE(frame().whole(fx.screen()));
  EXPECT_EQ(fx.screen().row, 23);
  EXPECT_EQ(fx.screen().col, 1);
  EXPECT_EQ(fx.screen().fg, 15);
  EXPECT_EQ(fx.screen().bg, 0);
  EXPECT_EQ(fx.cell(1, 1), (Cell{' ', 7, 0}));
}

TEST(ExitScreen, ShowsOnlyTheMessageAndEndsWithStatusZero) {
  ProgramFixture fx;
  fx.keys.push("e");
  // Goes through the program's own loop: the menu answers e with Place::ExitScreen, and that
  // screen ends the run.
  auto out = fx.run(Place::MainMenu);
  ASSERT_TRUE(out.ended);
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(fx.state.endKind, EndKind::ExitScreen);
  // The bottom right cell is checked as well, to show that the blank cells carry colour 11 and not
  // just the message.
  EXPECT_TRUE(GoldenScreen()
                  .text(10, 28, "PROGRAM TERMINATED")
                  .colour(10, 28, {11, 0})
                  .colour(25, 80, {11, 0})
                  .whole(fx.screen()));
  EXPECT_EQ(fx.screen().row, 11);
  EXPECT_EQ(fx.screen().col, 1);
  EXPECT_EQ(fx.screen().fg, 11);
}

}  // namespace
}  // namespace fenru
