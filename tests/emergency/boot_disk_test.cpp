#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "command_log.h"
#include "console/scripted_keys.h"
#include "emergency/boot_disk.h"
#include "support/golden_screen.h"
#include "support/program_fixture.h"

namespace fenru {
namespace {

using testing::CommandLog;
using testing::FixtureOptions;
using testing::GoldenScreen;
using testing::ProgramFixture;
using testing::withFloppy;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

// The drivers as an earlier copy from the Windows folder left them, and the kit's tools and
// scripts as the emergency entry found and wrote them (the stand-in copies them to A:).
void addDrivers(ProgramFixture& fx, const std::string& scripts = "") {
  fx.write("HIMEM.SYS", "driver");
  fx.write("SMARTDRV.EXE", "cache");
  for (const char* tool : {"CARVE.EXE", "UNZIP.EXE", "XMSDSK.EXE", "COPYF.BAT"}) fx.write(tool, "x");
  // The prefix is in the fixture's own path form, such as "FENRUBT/", while copiesFrom() takes the
  // DOS form "C:\FENRUBT\" that shows in the commands. Only the two start-up files use it; the
  // tools stay in the current folder.
  for (const char* script : {"AUTOEXEC.BAT", "CONFIG.SYS"}) fx.write(scripts + script, "x");
}

// Expected on each start of the step that finds both drivers, even when they are in the folder
// already. The variable stays as written, since the log holds the line before any expansion.
const Lines kFetch{"COPY %WINBOOTDIR%\\HIMEM.SYS", "COPY %WINBOOTDIR%\\SMARTDRV.EXE"};

Lines copiesFrom(const std::string& scripts) {
  return {"COPY HIMEM.SYS A:",  "COPY SMARTDRV.EXE A:", "COPY CARVE.EXE A:",
          "COPY UNZIP.EXE A:",  "COPY XMSDSK.EXE A:",   "COPY COPYF.BAT A:",
          "COPY " + scripts + "AUTOEXEC.BAT A:", "COPY " + scripts + "CONFIG.SYS A:"};
}

Lines join(std::initializer_list<Lines> parts) {
  Lines out;
  for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

constexpr int kReadsPerSettlePause = 12;  // the fake clock moves on every reading

TEST(BootDisk, SystemTransferFollowsTheWindowsVersion) {
  // Version 49 gets its system files one by one instead of through SYS. Each ATTRIB follows the
  // copy it marks, and the MSDOS.SYS written in the folder for the purpose is erased once it has
  // been copied to A:.
  const Lines me{"COPY %WINBOOTDIR%\\COMMAND\\EBD\\IO.SYS A:", "ATTRIB +r +h +s a:\\io.sys",
                 "COPY %WINBOOTDIR%\\COMMAND\\EBD\\COMMAND.COM A:", "COPY MSDOS.SYS A:",
                 "ATTRIB +r +s +h A:\\MSDOS.SYS", "ERASE MSDOS.SYS"};
  // Of these versions only 49 takes the long way; 0 is handled like 40, 41 and 48. The pauses
  // differ too: two make 24 clock readings, one makes 12.
  const struct {
    int version;
    Lines transfer;
    int settlePauses;
  } cases[] = {
      {40, {"SYS A:"}, 2}, {41, {"SYS A:"}, 2}, {48, {"SYS A:"}, 2}, {0, {"SYS A:"}, 2},
      {49, me, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    ProgramFixture fx(withFloppy());
    CommandLog log(fx);
    addDrivers(fx);
    fx.state.windowsVersion = c.version;
    fx.state.osLabel = c.version == 49 ? "WIN ME" : "WIN 9x";
    fx.keys.push(keys::kEnter);
    fx.keys.push("x");
    const long readsBefore = fx.clock.reads;
    EXPECT_EQ(fx.runStep(Place::BootDisk), Place::EmergencyMenu);
    EXPECT_EQ(log.lines(),
              join({kFetch, {"DELTREE /Y A:\\ >NUL"}, c.transfer, copiesFrom("")}));
    EXPECT_EQ(fx.clock.reads - readsBefore, c.settlePauses * kReadsPerSettlePause);
    // The stand-in ERASE leaves it, so the bytes written can be checked.
    if (c.version == 49) {
      EXPECT_EQ(fx.read("MSDOS.SYS"), ";format\r\n");
    } else {
      EXPECT_FALSE(fx.exists("MSDOS.SYS"));
    }
  }
}

TEST(BootDisk, InTheRootOfCTheStartUpFilesComeFromTheirOwnFolder) {
  ProgramFixture fx(withFloppy("C:\\"));
  CommandLog log(fx);
  addDrivers(fx, "FENRUBT/");
  // In the root of C: this name belongs to the running system, so the step must write and erase
  // its own copy in FENRUBT instead.
  fx.write("MSDOS.SYS", "[Paths]\r\n");  // the machine's own
  fx.write("FENRUBT/AUTOEXEC.BAT", "");   // as the emergency entry made the folder
  fx.state.windowsVersion = 49;
  fx.keys.push(keys::kEnter);
  fx.keys.push("x");
  EXPECT_EQ(fx.runStep(Place::BootDisk), Place::EmergencyMenu);
  const Lines lines = log.lines();
  EXPECT_EQ(Lines(lines.begin() + 6, lines.begin() + 9),
            (Lines{"COPY C:\\FENRUBT\\MSDOS.SYS A:", "ATTRIB +r +s +h A:\\MSDOS.SYS",
                   "ERASE C:\\FENRUBT\\MSDOS.SYS"}));
  EXPECT_EQ(Lines(lines.end() - 8, lines.end()), copiesFrom("C:\\FENRUBT\\"));
  EXPECT_EQ(fx.read("MSDOS.SYS"), "[Paths]\r\n");
  EXPECT_EQ(fx.read("FENRUBT/MSDOS.SYS"), ";format\r\n");
}

TEST(BootDisk, MissingDriverEndsTheProgramWithItsTwoLines) {
  // Each driver is looked for right after its own COPY: with neither present only the first
  // command is logged, with HIMEM.SYS there both are.
  const struct {
    const char* present;
    Lines commands;
    const char* row10;
  } cases[] = {
      {nullptr, {kFetch[0]}, "                       HIMEM.SYS NOT FOUND IN WINDOWS FOLDER"},
      {"HIMEM.SYS", kFetch, "                     SMARTDRV.EXE NOT FOUND IN WINDOWS FOLDER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row10);
    ProgramFixture fx(withFloppy());
    CommandLog log(fx);
    if (c.present) fx.write(c.present, "x");
    auto out = fx.run(Place::BootDisk);
    ASSERT_TRUE(out.ended);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(fx.state.endKind, EndKind::EndProgram);
    EXPECT_EQ(log.lines(), c.commands);
    GoldenScreen want;
    want.rows(10, {c.row10})
        .rows(12, {"               PLEASE COPY HIMEM.SYS AND SMARTDRV.EXE TO THIS FOLDER"})
        .colour(10, 30, {.fg = 12})
        .colour(12, 20, {.fg = 14});
    for (int r : {1, 2, 11, 13, 24}) want.rows(r, {""});
    EXPECT_TRUE(want.partial(fx.screen()));
    EXPECT_EQ(fx.screen().row, 1);
    EXPECT_EQ(fx.screen().col, 1);
  }
}

TEST(BootDisk, EnterGoesOnEscLeavesOtherKeysWait) {
  ProgramFixture fx(withFloppy());
  CommandLog log(fx);
  addDrivers(fx);
  for (const std::string& k : {std::string("x"), keys::kUp, std::string(" ")}) fx.keys.push(k);
  EXPECT_THROW(fx.runStep(Place::BootDisk), KeysExhausted);
  EXPECT_EQ(log.lines(), kFetch) << "the floppy is not touched";
  const Lines screen{"", "", "", "", "                  WINDOWS 9X/ME BOOT DISK CREATION", "",
                     "                 INSERT A FORMATTED DISK IN DRIVE A:", "",
                     "                      PRESS ENTER WHEN READY"};
  EXPECT_TRUE(GoldenScreen()
                  .rows(1, screen)
                  .colour(5, 19, {.fg = 11})
                  .colour(9, 23, {.fg = 14})
                  .whole(fx.screen()));

  // The step starts over on the second run, so the drivers are fetched again and the log holds
  // kFetch twice.
  fx.keys.push(keys::kEsc);
  EXPECT_EQ(fx.runStep(Place::BootDisk), Place::EmergencyMenu);
  EXPECT_EQ(log.lines(), join({kFetch, kFetch})) << "Esc leaves the floppy alone";
}

// A disk that did not take everything is asked for again, saying what it lacks; Esc there
// leads back to the menu, and the finished-disk screen never shows.
TEST(BootDisk, DiskThatLacksAFileIsAskedForAgain) {
  const struct {
    const char* what;
    bool driveA;
    const char* refused;
    const char* notInFolder;
    std::string why;
  } cases[] = {
      {"full floppy", true, "UNZIP.EXE CONFIG.SYS", nullptr,
       "THE LAST DISK DID NOT TAKE UNZIP.EXE, CONFIG.SYS"},
      {"tool missing here", true, "", "UNZIP.EXE",
       "THE LAST DISK DID NOT TAKE UNZIP.EXE - NOT IN THIS FOLDER: UNZIP.EXE"},
      {"no drive A:", false, "", nullptr,
       "THE LAST DISK DID NOT TAKE THE SYSTEM FILES (NO A:\\COMMAND.COM)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FixtureOptions o = withFloppy();
    o.driveA = c.driveA;
    ProgramFixture fx(o);
    CommandLog log(fx, 0, c.refused);
    addDrivers(fx);
    if (c.notInFolder) fs::remove(fx.cwdHost() / c.notInFolder);
    fx.state.osLabel = "WIN 9x";
    fx.keys.push(keys::kEnter);
    EXPECT_THROW(fx.runStep(Place::BootDisk), KeysExhausted);
    EXPECT_EQ(fx.display.beeps, 1);
    EXPECT_EQ(fx.row(5), "                  WINDOWS 9X/ME BOOT DISK CREATION");
    const std::string row11 = fx.row(11);
    EXPECT_EQ(row11.substr(row11.find_first_not_of(' ')), c.why);
    // The row text counts from 0 and the screen from 1, hence the + 1: a message after 16 blanks
    // begins in column 17.
    EXPECT_EQ(fx.cell(11, static_cast<int>(row11.find_first_not_of(' ')) + 1).fg, 12);
    EXPECT_EQ(fx.row(13), "                PRESS ESC TO RETURN TO THE EMERGENCY MENU");

    fx.keys.push(keys::kEsc);
    auto out = fx.run(Place::BootDisk);
    EXPECT_EQ(out.visited, (std::vector<Place>{Place::BootDisk, Place::EmergencyMenu}));
    EXPECT_EQ(fx.screenText().find("FINISHED BOOT DISK CREATION"), std::string::npos);
  }
}

TEST(BootDisk, FloppyWithoutCommandComBeepsAndStartsAgain) {
  ProgramFixture fx(withFloppy());
  CommandLog log(fx, /*failingTransfers=*/1);
  addDrivers(fx);
  fx.state.windowsVersion = 41;
  fx.state.osLabel = "WIN 9x";
  // The first Enter meets the failed transfer, the second starts over and succeeds, and Esc is the
  // any key on the finished screen.
  for (const std::string& k : {keys::kEnter, keys::kEnter, keys::kEsc}) fx.keys.push(k);
  auto out = fx.run(Place::BootDisk);
  EXPECT_TRUE(out.keysExhausted);  // back in the emergency menu, once
  EXPECT_EQ(out.visited, (std::vector<Place>{Place::BootDisk, Place::EmergencyMenu}));
  EXPECT_EQ(fx.display.beeps, 1);
  // Both tries fetch the drivers again, and the files are copied only after the transfer that
  // worked. The repeat happens inside the step, which is why BootDisk is visited once.
  const Lines attempt = join({kFetch, {"DELTREE /Y A:\\ >NUL", "SYS A:"}});
  EXPECT_EQ(log.lines(), join({attempt, attempt, copiesFrom("")}));
}

TEST(BootDisk, FinishedScreenNamesTheWindowsFamily) {
  for (const char* label : {"WIN 9x", "WIN ME"}) {
    ProgramFixture fx(withFloppy());
    CommandLog log(fx);
    addDrivers(fx);
    fx.state.osLabel = label;
    fx.keys.push(keys::kEnter);
    EXPECT_THROW(fx.runStep(Place::BootDisk), KeysExhausted);  // at the last key wait
    const Lines screen{"", "", "", "", "                     FINISHED BOOT DISK CREATION", "",
                       "           MAKE SURE TO SLIDE THE WRITE PROTECT TAB IN PLACE", "",
                       "                LABEL DISK 'QEB/TRANIK AV BOOT DISK'", "",
                       "                           FOR " + std::string(label), "",
                       "                          PRESS ANY KEY"};
    EXPECT_TRUE(GoldenScreen()
                    .rows(1, screen)
                    .colour(11, 28, {.fg = 11})
                    .colour(11, 32, {.fg = 15})
                    .colour(11, 37, {.fg = 15})
                    .colour(13, 27, {.fg = 14})
                    .whole(fx.screen()));
    EXPECT_EQ(fx.screen().fg, 15);
  }
}

TEST(BootDisk, EachCopyMessageStandsAloneOnAClearedScreen) {
  ProgramFixture fx(withFloppy());
  CommandLog log(fx);
  addDrivers(fx);
  testing::RecordedProgram rec(fx);
  fx.keys.push(keys::kEnter);
  fx.keys.push("x");
  EXPECT_EQ(bootDisk(rec.prog), Place::EmergencyMenu);

  const Lines messages{"COPYING HIMEM.SYS",      "COPYING SMARTDRV.EXE",   "COPYING CARVE.EXE A:",
                       "COPYING UNZIP.EXE A:",   "COPYING XMSDSK.EXE A:",  "COPYING COPYF.BAT A:",
                       "COPYING AUTOEXEC.BAT A:", "COPYING CONFIG.SYS A:"};
  Lines seen;
  for (const Screen& s : rec.display.shown) {
    std::string first = rowText(s, 1);
    // On a blank row find_last_not_of gives npos, and npos + 1 is 0, so the whole string goes.
    first.erase(first.find_last_not_of(' ') + 1);
    if (first.rfind("COPYING ", 0) != 0 || (!seen.empty() && seen.back() == first)) continue;
    seen.push_back(first);
    for (int r = 2; r <= 25; ++r) {
      std::string rest = rowText(s, r);
      EXPECT_EQ(rest.find_first_not_of(' '), std::string::npos) << first << " row " << r;
    }
    EXPECT_EQ(s.at(1, 1).fg, 15);
  }
  EXPECT_EQ(seen, messages);
}

}  // namespace
}  // namespace fenru
