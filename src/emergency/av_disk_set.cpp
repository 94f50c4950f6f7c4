#include "emergency/av_disk_set.h"

#include <array>
#include <string>

#include "console/drawing.h"
#include "console/keys.h"
#include "frame/program.h"
#include "outside/emergency_commands.h"

namespace fenru {

namespace {

constexpr std::array<Text, 13> kInstructions{{
    {5, 1, "       REQUIRED FILES HAVE BEEN ZIPPED AND SPLIT INTO THREE FILES", 11, 0},
    {0, 1, "", 11, 0},
    {0, 1, "                   YOU NEED THREE FORMATTED DISKS", 11, 0},
    {0, 1, "", 11, 0},
    {0, 1, "                    LABEL ALL THREE DISKS ", 14, 0, false},
    {0, 1, "", 15, 0, false},  // setLabel goes here
    {0, 1, "", 11, 0},
    {0, 1, "                    LABEL THE FIRST DISK ", 11, 0, false},
    {0, 1, "AV001", 15, 0},
    {0, 1, "", 11, 0},
    {0, 1, "                  EACH DISK WILL FIRST BE ERASED", 11, 0},
    {0, 1, "", 11, 0},
    {0, 1, "           PRESS ENTER WHEN READY TO COPY OR ESC TO QUIT", 14, 0},
}};
constexpr std::size_t kSetLabelLine = 5;

struct LaterDisk {
  std::string_view prompt, copying, piece;
};
constexpr std::array<LaterDisk, 2> kLaterDisks{{
    {"       INSERT DISK LABELED AV002 AND PRESS ANY KEY WHEN READY",
     "                       COPYING AV.002", "AV.002"},
    {"       INSERT DISK LABELED AV003 AND PRESS ANY KEY WHEN READY",
     "                       COPYING AV.003", "AV.003"},
}};
constexpr std::string_view kCopyingBatch = "                     COPYING BATCH FILE";

// The boot disk asks for exactly three pieces and joins whatever it was given; anything else
// would hang the boot or unpack a broken archive, so no floppy is touched then.
constexpr std::string_view kPiecesMissing =
    "      AV.ZIP WAS NOT SPLIT INTO THREE FILES - NO DISK HAS BEEN WRITTEN";
constexpr std::string_view kTooManyPieces =
    "      AV FILES NEED MORE THAN THREE DISKS - NO DISK HAS BEEN WRITTEN";
constexpr std::string_view kFailurePrompt = "                          PRESS ANY KEY";

void run(Program& prog, std::string_view line) { prog.commands.runCommand(std::string(line)); }

// "" when AV.001 to AV.003 are there and AV.004 is not; else the message to show.
std::string_view checkPieces(Program& prog) {
  for (std::string_view piece : kAvPieces)
    if (!prog.file.present(std::string(piece))) return kPiecesMissing;
  if (prog.file.present(std::string(kExtraAvPiece))) return kTooManyPieces;
  return {};
}

Place showSplitFailure(Program& prog, std::string_view message) {
  Console& console = prog.console;
  // Below CARVE's own output, which says what went wrong.
  console.setColour(12, 0);
  console.printLine("");
  console.printLine(message);
  console.printLine("");
  console.setColour(14, 0);
  console.printLine(kFailurePrompt);
  console.setColour(15, 0);
  console.waitForAnyKey();
  return Place::EmergencyMenu;
}

// One AV disk: erased, its piece and COPYF.BAT copied, each then looked for on A:. The first
// disk has no settle pauses, the later ones one after each command. Returns what A: lacks.
std::string writeDisk(Program& prog, std::size_t disk) {
  Console& console = prog.console;
  OpenFile& file = prog.file;
  const bool first = disk == 0;
  auto settle = [&] {
    if (!first) prog.commands.settlePause();
  };
  run(prog, kEraseFloppy);
  settle();
  console.setColour(15, 0);
  console.clearScreen();
  console.printLine(first ? "                       COPYING AV.001 " : kLaterDisks[disk - 1].copying);
  run(prog, copyToFloppy(kAvPieces[disk]));
  settle();
  console.printLine(kCopyingBatch);
  run(prog, kCopyCopyfToFloppy);
  settle();
  std::string lacking;
  for (std::string_view name : {kAvPieces[disk], std::string_view("COPYF.BAT")})
    if (!file.present("A:\\" + std::string(name)))
      lacking += (lacking.empty() ? "" : " AND ") + std::string(name);
  return lacking;
}

// Below the copies' own words: what the disk lacks, then Enter to write it again or Esc.
bool askAgain(Program& prog, std::size_t disk, const std::string& lacking) {
  Console& console = prog.console;
  console.beep();
  console.setColour(12, 0);
  if (console.screen().col != 1) console.printLine("");
  console.printLine("");
  console.printLine("       DISK AV00" + std::to_string(disk + 1) + " DID NOT TAKE " + lacking);
  console.printLine("");
  console.setColour(14, 0);
  console.printLine("       PUT A FORMATTED DISK IN DRIVE A: AND PRESS ENTER, OR ESC TO QUIT");
  console.setColour(15, 0);
  for (;;) {
    const int code = firstCode(waitForKey(console));
    if (code == 27) return false;
    if (code == 13) return true;
  }
}

}  // namespace

Place createAvDiskSet(Program& prog) {
  Console& console = prog.console;

  console.setColour(15, 0);
  console.clearScreen();
  console.moveCursor(10, 28);
  console.printLine("                       ZIPPING AV FILES");
  console.setColour(0, 0);
  console.clearScreen();
  prog.state.setLabel = "FENRU";
  run(prog, kEraseAvFiles);
  prog.commands.settlePause();
  run(prog, kRenameToDormek);
  prog.commands.runCommand(zipCommand(prog.state.scannerName));
  run(prog, kRenameBack);
  console.setColour(15, 0);
  console.clearScreen();
  run(prog, kCarveSplit);

  if (std::string_view failure = checkPieces(prog); !failure.empty())
    return showSplitFailure(prog, failure);

  console.clearScreen();
  std::array<Text, kInstructions.size()> instructions = kInstructions;
  instructions[kSetLabelLine].text = prog.state.setLabel;
  instructions[kSetLabelLine].lineEnd = true;
  draw(console, instructions);
  for (;;) {
    const int code = firstCode(waitForKey(console));
    if (code == 27) return Place::EmergencyMenu;
    if (code == 13) break;
  }

  for (std::size_t disk = 0; disk < kAvPieces.size(); ++disk) {
    if (disk > 0) {
      console.clearScreen();
      console.printLine(kLaterDisks[disk - 1].prompt);
      console.waitForAnyKey();
    }
    // A disk that did not take its files is asked for again; the set is never called complete
    // with a piece missing from its disk.
    for (std::string lacking = writeDisk(prog, disk); !lacking.empty(); lacking = writeDisk(prog, disk)) {
      if (!askAgain(prog, disk, lacking)) return Place::EmergencyMenu;
    }
  }

  console.clearScreen();
  console.moveCursor(8, 1);
  console.setColour(14, 0);
  console.printLine("                  AV DISK CREATION COMPLETED");
  console.moveCursor(10, 1);
  console.setColour(11, 0);
  console.printLine("                       PRESS ANY KEY");
  console.waitForAnyKey();
  return Place::EmergencyMenu;
}

}  // namespace fenru
