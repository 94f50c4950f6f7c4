/*
 * Checks three places of the emergency part: the entry, which looks for three tools and writes the
 * scripts, the menu behind it, and the information screen. runStep() carries out one place and
 * returns the next, which suits a single key or screen; run() follows the places until the program
 * ends or the keys run out, and records the route. Coming back from the information screen leads
 * to the menu and not to the entry, so the scripts are not written again.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "console/scripted_keys.h"
#include "scripts.h"
#include "support/golden_screen.h"
#include "support/program_fixture.h"

namespace fenru {
namespace {

using testing::FixtureOptions;
using testing::GoldenScreen;
using testing::ProgramFixture;

FixtureOptions inFolder(const std::string& cwd) {
  FixtureOptions o;
  o.cwd = cwd;
  return o;
}

// The tools are empty files: the entry asks whether they exist, not what they hold.
void addTools(ProgramFixture& fx, const std::vector<std::string>& tools = {"ZIP.EXE", "CARVE.EXE",
                                                                          "XMSDSK.EXE"}) {
  for (const std::string& t : tools) fx.write(t, "");
}

TEST(EmergencyEntry, WritesTheScriptsByteForByteForEachWindowsVersion) {
  // Of these versions only 49 gets the ME label and CONFIG.SYS; 50, a later number, and 0 fall
  // back to the 9x pair.
  const struct {
    int version;
    const char* osLabel;
    const std::string& configSys;
  } cases[] = {
      {40, "WIN 9x", testing::kConfigSys9x}, {41, "WIN 9x", testing::kConfigSys9x},
      {48, "WIN 9x", testing::kConfigSys9x}, {49, "WIN ME", testing::kConfigSysMe},
      {50, "WIN 9x", testing::kConfigSys9x}, {0, "WIN 9x", testing::kConfigSys9x},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    ProgramFixture fx(inFolder("C:\\KIT"));
    addTools(fx);
    // Longer files of the same names are replaced whole, never appended to.
    for (const char* name : {"AUTOEXEC.BAT", "CONFIG.SYS", "COPYF.BAT"})
      fx.write(name, std::string(2000, 'x'));
    fx.state.windowsVersion = c.version;
    EXPECT_EQ(fx.runStep(Place::EmergencyEntry), Place::EmergencyMenu);
    EXPECT_EQ(fx.state.osLabel, c.osLabel);
    EXPECT_EQ(fx.read("AUTOEXEC.BAT"), testing::kAutoexecBat);
    EXPECT_EQ(fx.read("CONFIG.SYS"), c.configSys);
    EXPECT_EQ(fx.read("COPYF.BAT"), testing::kCopyfBat);
  }
  // Changing the script's length means doing this sum again: a 1.44 MB floppy holds 1,457,664
  // bytes of files, a 1400K piece takes 1,433,600, and 865 bytes fill two 512-byte clusters,
  // 1,024. That leaves 23,040.
  EXPECT_EQ(testing::kCopyfBat.size(), 865u);  // with one 1400K piece, a floppy keeps 23,040 free
}

TEST(EmergencyEntry, TheFirstMissingToolEndsTheProgram) {
  // The tools are looked for in the order ZIP, CARVE, XMSDSK and the first gap stops the search:
  // with just XMSDSK there, ZIP is named and CARVE is not mentioned.
  const struct {
    std::vector<std::string> present;
    const char* message;
  } cases[] = {
      {{}, "ZIP.EXE NOT FOUND"},
      {{"XMSDSK.EXE"}, "ZIP.EXE NOT FOUND"},
      {{"ZIP.EXE", "XMSDSK.EXE"}, "CARVE.EXE NOT FOUND"},
      {{"ZIP.EXE", "CARVE.EXE"}, "XMSDSK.EXE NOT FOUND"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ProgramFixture fx(inFolder("C:\\KIT"));
    addTools(fx, c.present);
    fx.state.handler = Place::ReportViewerFailed;  // left attached by an earlier screen
    auto out = fx.run(Place::EmergencyEntry);
    ASSERT_TRUE(out.ended);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(fx.state.endKind, EndKind::EndProgram);
    EXPECT_TRUE(GoldenScreen().text(10, 28, c.message).colour(10, 28, {12, 0}).whole(fx.screen()));
    EXPECT_EQ(fx.screen().row, 1);
    EXPECT_EQ(fx.screen().col, 1);
    EXPECT_EQ(fx.screen().fg, 15);
    // The tools are checked before anything is written, so an entry that ends here leaves no
    // scripts behind.
    for (const char* name : {"AUTOEXEC.BAT", "CONFIG.SYS", "COPYF.BAT"})
      EXPECT_FALSE(fx.exists(name)) << name;
  }
}

TEST(EmergencyEntry, InTheRootOfCTheMachinesStartUpFilesStayUntouched) {
  ProgramFixture fx;  // the current folder is C:\ .
  addTools(fx);
  fx.write("AUTOEXEC.BAT", "@ECHO OFF\r\nREM the machine's own\r\n");
  fx.write("CONFIG.SYS", "FILES=40\r\n");
  fx.state.windowsVersion = 49;
  for (int entry = 0; entry < 2; ++entry) {  // the second time the folder is there already
    EXPECT_EQ(fx.runStep(Place::EmergencyEntry), Place::EmergencyMenu);
    EXPECT_EQ(fx.read("AUTOEXEC.BAT"), "@ECHO OFF\r\nREM the machine's own\r\n");
    EXPECT_EQ(fx.read("CONFIG.SYS"), "FILES=40\r\n");
    EXPECT_EQ(fx.read("FENRUBT/AUTOEXEC.BAT"), testing::kAutoexecBat);
    EXPECT_EQ(fx.read("FENRUBT/CONFIG.SYS"), testing::kConfigSysMe);
    EXPECT_EQ(fx.read("COPYF.BAT"), testing::kCopyfBat);
    EXPECT_EQ(fx.row(10), "") << "the folder is made without a word";
  }
}

TEST(EmergencyEntry, AScriptThatCannotBeWrittenEndsWithTheFailureReport) {
  ProgramFixture fx(inFolder("C:\\KIT"));
  addTools(fx);
  std::filesystem::create_directory(fx.cwdHost() / "CONFIG.SYS");  // cannot be opened for writing
  fx.state.handler = Place::ReportViewerFailed;      // the entry detached it before writing
  auto out = fx.run(Place::EmergencyEntry);
  ASSERT_TRUE(out.ended);
  // Status 1 and Unhandled mark a failure, unlike the status 0 of a missing tool. The route below
  // holds the entry alone, which shows that the handler set above was not followed.
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(fx.state.endKind, EndKind::Unhandled);
  EXPECT_EQ(out.visited, std::vector<Place>{Place::EmergencyEntry});
  // The scripts are written in the order AUTOEXEC.BAT, CONFIG.SYS, COPYF.BAT: the first is
  // complete, the second fails and the third is not begun.
  EXPECT_EQ(fx.read("AUTOEXEC.BAT"), testing::kAutoexecBat);
  EXPECT_FALSE(fx.exists("COPYF.BAT")) << "nothing after the failed step runs";
}

TEST(EmergencyMenu, DrawsItsEntries) {
  ProgramFixture fx;
  EXPECT_THROW(fx.runStep(Place::EmergencyMenu), KeysExhausted);
  // Each entry is two pieces because the bracketed letter has its own colour: three characters
  // from column 28, the rest from 31.
  const struct {
    int row, col;
    const char* text;
    int fg;
  } texts[] = {
      {6, 28, "(I)", 14},  {6, 31, "nformation", 7},         {8, 28, "(B)", 15},
      {8, 31, "oot disk create", 7}, {10, 28, "(A)", 15},    {10, 31, "V Disk set create", 7},
      {12, 28, "(E)", 11}, {12, 31, "xit", 7},
      {22, 1, "                   Emergency boot disk set creation", 11},
  };
  GoldenScreen menu;
  for (const auto& t : texts) menu.text(t.row, t.col, t.text).colour(t.row, t.col, {.fg = t.fg});
  EXPECT_TRUE(menu.partial(fx.screen()));
  EXPECT_EQ(fx.row(6), std::string(27, ' ') + "(I)nformation");
  EXPECT_EQ(fx.screen().row, 23);
}

TEST(EmergencyMenu, EachLetterInBothCasesLeadsToItsScreen) {
  // No next place means the key is ignored and the menu keeps waiting. The Alt-B string is given
  // its length, 2, because it starts with a zero byte that would otherwise end it; its second byte
  // is a scan code, not a letter, so it must not count as B.
  const struct {
    std::string key;
    std::optional<Place> next;
  } cases[] = {
      {"I", Place::Information}, {"i", Place::Information}, {"B", Place::BootDisk},
      {"b", Place::BootDisk},    {"A", Place::AvDiskSet},   {"a", Place::AvDiskSet},
      {"E", Place::MainMenu},    {"e", Place::MainMenu},    {"X", std::nullopt},
      {"1", std::nullopt},       {keys::kEnter, std::nullopt}, {keys::kEsc, std::nullopt},
      {keys::kUp, std::nullopt}, {std::string("\0\x30", 2), std::nullopt},  // Alt-B
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.key));
    ProgramFixture fx;
    fx.keys.push(c.key);
    if (c.next) {
      EXPECT_EQ(fx.runStep(Place::EmergencyMenu), *c.next);
    } else {
      EXPECT_THROW(fx.runStep(Place::EmergencyMenu), KeysExhausted);
    }
  }
}

TEST(EmergencyMenu, IgnoredKeysRedrawNothing) {
  // A menu that got no keys gives the draw count to compare with, so the test holds however many
  // draws the first picture takes.
  ProgramFixture quiet;
  EXPECT_THROW(quiet.runStep(Place::EmergencyMenu), KeysExhausted);

  ProgramFixture fx;
  for (const std::string& k : {std::string("x"), keys::kEsc, keys::kDown, std::string(" ")})
    fx.keys.push(k);
  EXPECT_THROW(fx.runStep(Place::EmergencyMenu), KeysExhausted);
  EXPECT_EQ(fx.console.drawCount(), quiet.console.drawCount());
  EXPECT_EQ(fx.screen(), quiet.screen());
}

TEST(EmergencyMenu, InformationAndBackDoNotRepeatTheEntry) {
  ProgramFixture fx(inFolder("C:\\KIT"));
  addTools(fx);
  fx.state.windowsVersion = 41;
  for (const std::string& k : {std::string("I"), keys::kDown, std::string("e")}) fx.keys.push(k);
  auto out = fx.run(Place::EmergencyEntry);
  EXPECT_TRUE(out.keysExhausted);  // in the main menu
  const std::vector<Place> expected{Place::EmergencyEntry, Place::EmergencyMenu,
                                    Place::Information, Place::EmergencyMenu, Place::MainMenu};
  EXPECT_EQ(out.visited, expected);
}

TEST(Information, ScrollsOnceSoThePromptWaitsOnRow23) {
  ProgramFixture fx;
  EXPECT_THROW(fx.runStep(Place::Information), KeysExhausted);
  const std::vector<std::string> expected{
      "",
      "A total of four formatted disks are required, including one for the boot disk.",
      "This program erases but does not format the disks before writing files. The",
      "disks should be labeled clearly. The boot disk can be labeled as:",
      "                          QEB/TRANIK AV BOOT",
      "                             FOR WIN 9x",
      "The second line would be 'FOR WIN ME' if the disk is prepared using that OS.",
      "The first of the three AV disks should be labeled as JX-DOS AV001 or as",
      "JX-DAILY AV001 or as FENRU 001 in order to distinquish between the three",
      "three different interactive programs which can be used. The particular",
      "interactive DOS program is included and it will run automatically at boot.",
      "",
      "A special RAM drive creation utility XMSDSK.EXE is copied to the boot disk. It",
      "is set to create a 10 meg RAM drive with letter Z: assigned. SMARTDRV.EXE is",
      "included to speed up AV scanning. 16 meg minimum of RAM are required.",
      "",
      "A batch file named COPYF.BAT is invoked by AUTOEXEC.BAT at boot time. This",
      "batch controls the process of copying from disks to RAM drive and then",
      "joining and unzipping the zip of required AV files.",
      "",
      "       Please email comments and bug reports to fenru-support@example.org",
      "",
      "                            Press any key",
      "",
      "",
  };
  GoldenScreen screen;
  screen.rows(1, expected);
  // Column 80 is past the end of the text, so blue there shows that the background was painted
  // across the row and not only behind the words.
  for (int r = 1; r <= 25; ++r) screen.colour(r, 80, {.bg = 1});  // blue to the end of each row
  screen.colour(5, 27, {.fg = 14}).colour(6, 30, {.fg = 14}).colour(2, 1, {.fg = 15});
  screen.colour(23, 29, {.fg = 12});
  EXPECT_TRUE(screen.whole(fx.screen()));
}

TEST(Information, ContactComesFromTheSettingAndNeverWraps) {
  // Sixty characters cannot fit: the wording before the contact takes 48 columns, so 31 are kept,
  // 48 + 31 = 79. Column 80 stays empty, as a character there could move the cursor on and push
  // the prompt off row 23. The shorter contact, 15 characters, shows in full.
  const std::string longContact(60, 'm');
  for (const std::string& contact : {std::string("help@fenru.test"), longContact}) {
    ProgramFixture fx;
    fx.setEnv("FENRU_CONTACT", contact);
    fx.keys.push(keys::kUp);  // an extended key counts as any key
    EXPECT_EQ(fx.runStep(Place::Information), Place::EmergencyMenu);
    const std::string row = fx.row(21);
    EXPECT_LT(row.size(), 80u);
    EXPECT_EQ(row.substr(0, 48), "       Please email comments and bug reports to ");
    EXPECT_EQ(row.substr(48), contact.substr(0, 31));
    EXPECT_EQ(fx.row(23), "                            Press any key");
  }
}

}  // namespace
}  // namespace fenru
