#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_log.h"
#include "console/scripted_keys.h"
#include "emergency/av_disk_set.h"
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

// The stand-in interpreter runs nothing, so the pieces CARVE would make are laid out first,
// beside the COPYF.BAT the emergency entry wrote.
void addPieces(ProgramFixture& fx, const std::vector<int>& numbers = {1, 2, 3}) {
  for (int n : numbers) fx.write("AV.00" + std::to_string(n), "piece");
  fx.write("COPYF.BAT", "@ECHO OFF\r\n");
}

Lines packing(const std::string& scanner) {
  return {"ERASE AV.*", "RENAME FENRU.EXE DORMEK.EXE",
          "ZIP AV.ZIP  XIR_LOC.DLL *.AVC XIR.* DEFDOS32.PRF *.KEY DORMEK.EXE " + scanner,
          "RENAME DORMEK.EXE FENRU.EXE", "CARVE /S AV.ZIP 1400K"};
}

// Three commands a disk: empty it, copy its piece, copy the batch file. The order matters, as an
// erase after a copy would take the piece away.
const Lines kDisks{"DELTREE /Y A:\\ >NUL", "COPY AV.001 A:", "COPY COPYF.BAT A:",
                   "DELTREE /Y A:\\ >NUL", "COPY AV.002 A:", "COPY COPYF.BAT A:",
                   "DELTREE /Y A:\\ >NUL", "COPY AV.003 A:", "COPY COPYF.BAT A:"};

Lines join(const Lines& a, const Lines& b) {
  Lines out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Clock readings one settling pause takes here; the fixture's clock moves on each reading, so
// counting them counts pauses.
constexpr int kReadsPerSettlePause = 12;

TEST(AvDiskSet, PacksSplitsAndWritesThreeDisks) {
  for (const std::string scanner : {"QEBDOS32.EXE", "XIRDOS32.EXE", "NONE"}) {
    SCOPED_TRACE(scanner);
    ProgramFixture fx(withFloppy());
    CommandLog log(fx);
    addPieces(fx);
    fx.state.scannerName = scanner;
    // Enter starts; any key goes on at the two disk prompts, Esc and arrows included.
    for (const std::string& k : {keys::kEnter, keys::kEsc, keys::kUp, std::string("k")})
      fx.keys.push(k);
    // Taken just before the step, so the difference below counts only its own pauses: 1 + 0 + 3 +
    // 3 = 7, at 12 readings each 84.
    const long readsBefore = fx.clock.reads;
    EXPECT_EQ(fx.runStep(Place::AvDiskSet), Place::EmergencyMenu);
    // The four keys are used up: Enter on the instructions, Esc and Up at the prompts for disks
    // two and three, k on the completion screen.
    EXPECT_EQ(fx.keys.pending(), 0u);
    EXPECT_EQ(log.lines(), join(packing(scanner), kDisks));
    // One after ERASE AV.*, none for the first disk, three for each later one.
    EXPECT_EQ(fx.clock.reads - readsBefore, 7 * kReadsPerSettlePause);
    EXPECT_EQ(fx.state.setLabel, "FENRU");
    EXPECT_TRUE(GoldenScreen()
                    .rows(8, {"                  AV DISK CREATION COMPLETED"})
                    .rows(10, {"                       PRESS ANY KEY"})
                    .colour(8, 19, {.fg = 14})
                    .colour(10, 24, {.fg = 11})
                    .partial(fx.screen()));
  }
}

TEST(AvDiskSet, AnythingButThreePiecesStopsBeforeAnyFloppyIsErased) {
  // A gap counts like a shortage: pieces 1 and 3 give the same message as 1 and 2. A fourth piece
  // has its own message, since the set is made for three disks.
  const struct {
    std::vector<int> pieces;
    const char* message;
  } cases[] = {
      {{}, "      AV.ZIP WAS NOT SPLIT INTO THREE FILES - NO DISK HAS BEEN WRITTEN"},
      {{1, 2}, "      AV.ZIP WAS NOT SPLIT INTO THREE FILES - NO DISK HAS BEEN WRITTEN"},
      {{1, 3}, "      AV.ZIP WAS NOT SPLIT INTO THREE FILES - NO DISK HAS BEEN WRITTEN"},
      {{1, 2, 3, 4}, "      AV FILES NEED MORE THAN THREE DISKS - NO DISK HAS BEEN WRITTEN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pieces.size());
    ProgramFixture fx(withFloppy());
    CommandLog log(fx);
    addPieces(fx, c.pieces);
    fx.state.scannerName = "QEBDOS32.EXE";
    fx.keys.push(keys::kEnter);  // taken as the key after the message, not as "copy"
    EXPECT_EQ(fx.runStep(Place::AvDiskSet), Place::EmergencyMenu);
    EXPECT_EQ(log.lines(), packing("QEBDOS32.EXE"));
    // Below CARVE's own words.
    EXPECT_TRUE(GoldenScreen()
                    .rows(1, {"CARVE /S AV.ZIP 1400K"})
                    .rows(3, {c.message})
                    .rows(5, {"                          PRESS ANY KEY"})
                    .colour(3, 7, {.fg = 12})
                    .colour(5, 27, {.fg = 14})
                    .partial(fx.screen()));
  }
}

TEST(AvDiskSet, InstructionScreenWaitsForEnterOrEsc) {
  ProgramFixture fx(withFloppy());
  CommandLog log(fx);
  addPieces(fx);
  for (const std::string& k : {std::string("x"), std::string(" "), keys::kUp, keys::kF1})
    fx.keys.push(k);
  EXPECT_THROW(fx.runStep(Place::AvDiskSet), KeysExhausted);
  EXPECT_EQ(log.lines().size(), 5u) << "nothing past the packing";
  const Lines screen{
      "", "", "", "", "       REQUIRED FILES HAVE BEEN ZIPPED AND SPLIT INTO THREE FILES", "",
      "                   YOU NEED THREE FORMATTED DISKS", "",
      "                    LABEL ALL THREE DISKS FENRU", "",
      "                    LABEL THE FIRST DISK AV001", "",
      "                  EACH DISK WILL FIRST BE ERASED", "",
      "           PRESS ENTER WHEN READY TO COPY OR ESC TO QUIT"};
  GoldenScreen want;
  want.rows(1, screen);
  // Several entries sit on both sides of a colour change: on row 9 column 42 is still 14 and
  // column 43 already 15.
  const struct {
    int row, col, fg;
  } colours[] = {{5, 8, 11}, {9, 21, 14}, {9, 42, 14}, {9, 43, 15}, {9, 47, 15},
                 {11, 21, 11}, {11, 42, 15}, {11, 46, 15}, {15, 12, 14}};
  for (const auto& c : colours) want.colour(c.row, c.col, {.fg = c.fg});
  EXPECT_TRUE(want.whole(fx.screen()));

  ProgramFixture esc(withFloppy());
  CommandLog escLog(esc);
  addPieces(esc);
  esc.keys.push(keys::kEsc);
  EXPECT_EQ(esc.runStep(Place::AvDiskSet), Place::EmergencyMenu);
  EXPECT_EQ(escLog.lines().size(), 5u) << "Esc leaves the floppy alone";
}

TEST(AvDiskSet, FirstDiskThenThePromptForTheSecond) {
  ProgramFixture fx(withFloppy());
  CommandLog log(fx);
  addPieces(fx);
  fx.keys.push(keys::kEnter);
  EXPECT_THROW(fx.runStep(Place::AvDiskSet), KeysExhausted);
  // The scanner name is left as the fixture set it, which the ZIP line shows as NONE; the first
  // three entries of kDisks are the first disk.
  EXPECT_EQ(log.lines(), join(packing("NONE"), Lines(kDisks.begin(), kDisks.begin() + 3)));
  EXPECT_TRUE(GoldenScreen()
                  .rows(1, {"       INSERT DISK LABELED AV002 AND PRESS ANY KEY WHEN READY"})
                  .whole(fx.screen()));
}

// A piece that did not reach its disk is never called complete: the disk is asked for again,
// and Esc leads back to the emergency menu.
TEST(AvDiskSet, APieceMissingFromItsDiskIsAskedForAgain) {
  const struct {
    const char* what;
    bool driveA;
    const char* refused;
    int disk;  // the disk that fails
    std::string line;
  } cases[] = {
      {"second disk full", true, "AV.002", 2, "       DISK AV002 DID NOT TAKE AV.002"},
      {"batch file refused", true, "COPYF.BAT", 1,
       "       DISK AV001 DID NOT TAKE COPYF.BAT"},
      {"no drive A:", false, "", 1, "       DISK AV001 DID NOT TAKE AV.001 AND COPYF.BAT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FixtureOptions o = withFloppy();
    o.driveA = c.driveA;
    ProgramFixture fx(o);
    CommandLog log(fx, 0, c.refused);
    addPieces(fx);
    fx.keys.push(keys::kEnter);
    for (int d = 2; d <= c.disk; ++d) fx.keys.push("k");  // the prompts for the later disks
    EXPECT_THROW(fx.runStep(Place::AvDiskSet), KeysExhausted);
    EXPECT_EQ(fx.display.beeps, 1);
    const std::string screen = fx.screenText();
    // The newline pins the end of the row, so a longer message that also names COPYF.BAT does not
    // pass for one naming AV.002 alone.
    EXPECT_NE(screen.find(c.line + "\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("       PUT A FORMATTED DISK IN DRIVE A: AND PRESS ENTER, OR ESC TO QUIT"),
              std::string::npos) << screen;

    // Again from the start: Enter there writes the same disk again, and Esc then leaves
    // without the completion screen.
    const std::size_t before = log.lines().size();
    fx.keys.push(keys::kEnter);
    for (int d = 2; d <= c.disk; ++d) fx.keys.push("k");
    fx.keys.push(keys::kEnter);
    fx.keys.push(keys::kEsc);
    EXPECT_EQ(fx.runStep(Place::AvDiskSet), Place::EmergencyMenu);
    const Lines all = log.lines();
    // The last three lines are the second try at the failed disk, as Esc adds no command.
    const Lines again(all.end() - 3, all.end());
    EXPECT_EQ(again, (Lines{"DELTREE /Y A:\\ >NUL", "COPY AV.00" + std::to_string(c.disk) + " A:",
                            "COPY COPYF.BAT A:"}));
    EXPECT_GT(all.size(), before);
    EXPECT_EQ(fx.screenText().find("AV DISK CREATION COMPLETED"), std::string::npos);
  }
}

TEST(AvDiskSet, PackingIsHiddenAndTheSplitterShows) {
  ProgramFixture fx(withFloppy());
  CommandLog log(fx);
  addPieces(fx);
  // The recorder has its own console, so the step is called directly with its program; with no key
  // queued it stops at the instructions, after the packing.
  testing::RecordedProgram rec(fx);
  EXPECT_THROW(createAvDiskSet(rec.prog), KeysExhausted);
  bool sawZip = false, sawCarve = false;
  for (const Screen& s : rec.display.shown) {
    for (int r = 1; r <= 24; ++r) {
      const std::string row = rowText(s, r);
      if (row.rfind("ZIP AV.ZIP", 0) == 0) {
        sawZip = true;
        // Black on black: the text is in the cells but cannot be seen.
        EXPECT_EQ(s.at(r, 1).fg, 0);
        EXPECT_EQ(s.at(r, 1).bg, 0);
      }
      if (row.rfind("CARVE /S", 0) == 0) {
        sawCarve = true;
        EXPECT_EQ(r, 1) << "on a cleared screen";
        EXPECT_EQ(s.at(r, 1).fg, 15);
      }
    }
  }
  // Without these flags the loop would pass even if neither command had been shown.
  EXPECT_TRUE(sawZip);
  EXPECT_TRUE(sawCarve);
}

}  // namespace
}  // namespace fenru
