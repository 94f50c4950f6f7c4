/*
 * Drives the scan options screen with scripted keys and compares the resulting options, path,
 * visited places and whole screen with expected ones. Entering the screen resets the options and
 * the path, after which each accepted switch key changes the state and redraws. S goes on to the
 * launch and M to the main menu, both with the options as set. P asks for a path and keeps asking
 * until acceptedScanPath agrees. A run stops when the keys are used up, so the state can be
 * examined in the middle of an input.
 */
#include "scan/scan_options.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/scripted_keys.h"
#include "support/golden_screen.h"
#include "support/program_fixture.h"

namespace fenru {
namespace {

using testing::ProgramFixture;

constexpr ScanOptions kDefaults{.packedFiles = 1, .subdirectories = 1, .archives = 1,
                                .mailBases = 1, .redundantScan = 0, .okMessages = 0,
                                .appendToLog = 0, .cleanInfected = 0, .deleteInfected = 0};

// The options screen entered with these keys, run until they are used up.
struct Visit {
  // Held by pointer so that a Visit can be returned while the fixture stays at one address, and so
  // that its state and screen can still be read after the run.
  std::unique_ptr<ProgramFixture> fx = std::make_unique<ProgramFixture>();
  testing::RunOutcome outcome;
};

Visit enter(const std::vector<std::string>& keys) {
  Visit r;
  r.fx->state.scanPath = "C:\\";  // as start-up leaves it
  // Differs from the default of 0, as the path above differs from C:, so a screen that skipped its
  // reset on entry would be noticed.
  r.fx->state.options.okMessages = 1;
  for (const auto& k : keys) r.fx->keys.push(k);
  r.outcome = r.fx->run(Place::ScanOptions);
  return r;
}

// Splits a line into the single key presses that type it: D: becomes D, a colon and Enter.
std::vector<std::string> typed(const std::string& line) {
  std::vector<std::string> keys;
  for (char c : line) keys.emplace_back(1, c);
  keys.push_back(keys::kEnter);
  return keys;
}

// The screen holds exactly these texts in these colours on black, and blanks elsewhere.
testing::GoldenScreen optionsScreen(const ScanOptions& o, const std::string& path) {
  // A switch that is on has its label in bright white, one that is off in grey; the key in front
  // stays yellow either way.
  auto label = [](int on) { return on == 1 ? 15 : 7; };
  const struct {
    int row, col;
    std::string text;
    int fg;
  } texts[] = {
      {19, 34, "S", 14}, {19, 35, "can", 7}, {20, 34, "M", 14}, {20, 35, "enu", 7},
      {3, 1, "1", 14}, {3, 2, " Packed files", label(o.packedFiles)},
      {5, 1, "2", 14}, {5, 2, " Subdirectory scanning", label(o.subdirectories)},
      {7, 1, "3", 14}, {7, 2, " Archives", label(o.archives)},
      {9, 1, "4", 14}, {9, 2, " Mail Bases", label(o.mailBases)},
      {13, 1, "P", 14}, {13, 2, "ath select:", 7}, {14, 1, path, 15},
      {3, 46, "5", 14}, {3, 47, " Redundant scan", label(o.redundantScan)},
      {5, 46, "6", 14}, {5, 47, " OK messages", label(o.okMessages)},
      {7, 46, "7", 14}, {7, 47, " Append to log file", label(o.appendToLog)},
      {9, 46, "C", 14}, {9, 47, " Clean infected files", label(o.cleanInfected)},
      {11, 46, "D", 14}, {11, 47, " Delete infected files", label(o.deleteInfected)},
  };
  testing::GoldenScreen screen;
  for (const auto& t : texts) screen.text(t.row, t.col, t.text, {t.fg, 0});
  return screen;
}

TEST(ScanOptions, EntrySetsTheDefaultsAndDrawsThem) {
  Visit r = enter({});
  // With no keys queued the run stops at the first wait, so what follows describes the entry
  // alone.
  ASSERT_TRUE(r.outcome.keysExhausted);
  EXPECT_EQ(r.fx->state.options, kDefaults);
  EXPECT_EQ(r.fx->state.scanPath, "C:");
  EXPECT_TRUE(optionsScreen(kDefaults, "C:").whole(r.fx->screen()));
  // The last label ends with a line end.
  EXPECT_EQ(r.fx->screen().row, 12);
  EXPECT_EQ(r.fx->screen().col, 1);
}

TEST(ScanOptions, SwitchKeysChangeTheirSwitchAndRedraw) {
  struct Case {
    std::vector<std::string> keys;
    ScanOptions expected;
  };
  // Each expected result is written as its differences from the defaults, applied to a fresh copy.
  auto set = [](std::initializer_list<std::pair<int ScanOptions::*, int>> changes) {
    ScanOptions o = kDefaults;
    for (auto [field, value] : changes) o.*field = value;
    return o;
  };
  using O = ScanOptions;
  const std::vector<Case> cases = {
      {{"1"}, set({{&O::packedFiles, 0}})},
      {{"2"}, set({{&O::subdirectories, 0}})},
      {{"3"}, set({{&O::archives, 0}})},
      {{"3", "3"}, kDefaults},
      {{"4"}, set({{&O::mailBases, 0}})},
      {{"5"}, set({{&O::redundantScan, 1}})},
      {{"6"}, set({{&O::okMessages, 1}})},
      {{"7"}, set({{&O::appendToLog, 1}})},
      {{"C"}, set({{&O::cleanInfected, 1}})},
      {{"c"}, set({{&O::cleanInfected, 1}})},
      {{"D"}, set({{&O::deleteInfected, 1}})},
      {{"d"}, set({{&O::deleteInfected, 1}})},
      // C and D exclude each other; turning one off leaves the other alone.
      {{"C", "D"}, set({{&O::deleteInfected, 1}})},
      {{"C", "D", "D"}, kDefaults},
      {{"D", "c"}, set({{&O::cleanInfected, 1}})},
      {{"c", "C"}, kDefaults},
      {{"d", "c", "c"}, kDefaults},
  };
  // The draws made by entry alone. A higher count proves a redraw even for keys such as 3, 3,
  // where the options end up as they began.
  const long idle = enter({}).fx->console.drawCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    Visit r = enter(c.keys);
    EXPECT_EQ(r.fx->state.options, c.expected);
    EXPECT_GT(r.fx->console.drawCount(), idle);
    EXPECT_TRUE(optionsScreen(c.expected, "C:").whole(r.fx->screen()));
  }
}

TEST(ScanOptions, OtherKeysAreDroppedWithoutARedraw) {
  const long idle = enter({}).fx->console.drawCount();
  // The length of 2 is needed because a string built from the plain literal would end at the zero
  // character. The entry shows that an extended key whose second character is S must not start a
  // scan.
  const std::vector<std::string> ignored = {"q", "8", "0", "9", "x", "E", " ", keys::kEsc,
                                            keys::kEnter, keys::kF1, keys::kUp, keys::kDown,
                                            std::string("\0S", 2) /* Del: S as scan code */};
  for (const std::string& key : ignored) {
    SCOPED_TRACE(::testing::PrintToString(key));
    Visit r = enter({key});
    EXPECT_TRUE(r.outcome.keysExhausted);
    // Staying in one place rules out that a key left the screen and something else returned to it.
    EXPECT_EQ(r.outcome.visited, std::vector<Place>{Place::ScanOptions});
    EXPECT_EQ(r.fx->console.drawCount(), idle);
    EXPECT_EQ(r.fx->state.options, kDefaults);
  }
}

TEST(ScanOptions, ScanAndMenuKeysLeave) {
  struct Case {
    std::string key;
    Place next;
  };
  for (const Case& c : std::vector<Case>{{"S", Place::ScanLaunch}, {"s", Place::ScanLaunch},
                                          {"M", Place::MainMenu}, {"m", Place::MainMenu}}) {
    SCOPED_TRACE(c.key);
    // Key 5 moves redundantScan off its default first, so the check below can tell kept options
    // from reset ones.
    Visit r = enter({"5", c.key});
    ASSERT_GE(r.outcome.visited.size(), 2u);
    EXPECT_EQ(r.outcome.visited[1], c.next);
    EXPECT_EQ(r.fx->state.options.redundantScan, 1);  // left as set for the launch
  }
}

TEST(ScanOptions, EveryEntryStartsFromTheDefaults) {
  std::vector<std::string> keys = {"1", "5", "7", "C", "P"};
  for (auto& k : typed("d:\\old")) keys.push_back(k);
  // M leaves for the main menu, where S opens the options screen again. This second entry has to
  // undo the four switches and replace d:\old with C:.
  keys.insert(keys.end(), {"M", "S"});  // back to the menu, and in again
  Visit r = enter(keys);
  const std::vector<Place> path = {Place::ScanOptions, Place::MainMenu, Place::ScanOptions};
  EXPECT_EQ(r.outcome.visited, path);
  EXPECT_EQ(r.fx->state.options, kDefaults);
  EXPECT_TRUE(optionsScreen(kDefaults, "C:").whole(r.fx->screen()));
}

TEST(ScanPath, AskingBlanksTheLowerRowsAndTypesInWhiteOnRed) {
  Visit r = enter({"P", "a"});  // still typing when the keys run out
  ProgramFixture& fx = *r.fx;
  // The cleared area reaches down to row 22, so the Scan and Menu entries on rows 19 and 20 vanish
  // while a path is typed.
  for (int row = 14; row <= 22; ++row) {
    EXPECT_EQ(fx.row(row), row == 14 ? "a" : "") << row;
    // Column 80 lies beyond the typed text and shows the colours the rows were blanked in; only
    // the input itself is on red.
    EXPECT_EQ(fx.cell(row, 80).fg, 15);
    EXPECT_EQ(fx.cell(row, 80).bg, 0);
  }
  EXPECT_EQ(fx.cell(14, 1).fg, 15);
  EXPECT_EQ(fx.cell(14, 1).bg, 4);
  EXPECT_EQ(fx.row(13), "Path select:");
  // Index 45 is column 46, where the right-hand labels start. Row 11 lies above the cleared area
  // and must survive.
  EXPECT_EQ(fx.row(11).substr(45), "D Delete infected files");
  EXPECT_EQ(fx.screen().row, 14);
  EXPECT_EQ(fx.screen().col, 2);
}

TEST(ScanPath, OnlyADriveLetterAndColonAreAccepted) {
  struct Case {
    std::string line;
    bool accepted;
  };
  // Only the first two characters count, so q:xyz passes and a leading blank does not. The refused
  // signs sit at the edges of the letter ranges: @ is just before A, { just after z, and the six
  // from [ to the backquote fill the gap between Z and a.
  const std::vector<Case> cases = {
      {"c:", true}, {"A:", true}, {"z:", true}, {"Z:", true}, {"a:", true},
      {"D:\\DATA\\SUB", true}, {"e:  ", true}, {"q:xyz", true},
      {"", false}, {"C", false}, {"CD", false}, {"1:", false}, {"@:", false}, {"{:", false},
      {"[:", false}, {"\\:", false}, {"]:", false}, {"^:", false}, {"_:", false},
      {"`:", false}, {":C", false}, {" C:", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.line + "\"");
    EXPECT_EQ(acceptedScanPath(c.line), c.accepted);
    // A refused line is asked for again; an accepted one returns to the keys, where the
    // next line's "D" turns Delete on instead.
    std::vector<std::string> keys = {"P"};
    for (auto& k : typed(c.line)) keys.push_back(k);
    // After c: is accepted, D switches Delete on while the colon and Enter are ignored. After a
    // refused line such as 1: the same three keys are read as the path D: and Delete stays off.
    for (auto& k : typed("D:")) keys.push_back(k);
    Visit r = enter(keys);
    // An accepted line is stored as typed, with its case and any blanks at the end, as in e:
    // followed by two blanks.
    EXPECT_EQ(r.fx->state.scanPath, c.accepted ? c.line : "D:");
    EXPECT_EQ(r.fx->state.options.deleteInfected, c.accepted ? 1 : 0);
    ScanOptions shown = kDefaults;
    shown.deleteInfected = c.accepted ? 1 : 0;
    // Comparing the whole screen also shows that the rows blanked for the input are drawn again
    // once a path is accepted.
    EXPECT_TRUE(optionsScreen(shown, r.fx->state.scanPath).whole(r.fx->screen()));
  }
}

TEST(ScanPath, ARefusedLineIsKeptUntilTheNextOneIsTyped) {
  std::vector<std::string> keys = {"P"};
  for (auto& k : typed("9:")) keys.push_back(k);
  Visit r = enter(keys);
  // The line is stored before it is judged, so the state holds 9: while the screen waits for
  // another one. Code that reads scanPath during the input cannot rely on it being an accepted
  // path.
  EXPECT_EQ(r.fx->state.scanPath, "9:");
  EXPECT_EQ(r.fx->row(14), "");  // blanked again, no message
  EXPECT_EQ(r.fx->screen().row, 14);
  EXPECT_EQ(r.fx->screen().col, 1);
}

}  // namespace
}  // namespace fenru
