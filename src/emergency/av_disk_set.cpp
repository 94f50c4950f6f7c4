#include "emergency/av_disk_set.h"

#include <array>
#include <string>

#include "console/drawing.h"
#include "frame/program.h"
#include "outside/emergency_commands.h"

namespace fenru {

namespace {

// Shown and cleared at once: the packing runs on a black screen.
constexpr Text kZipping{10, 28, "                       ZIPPING AV FILES", kWhite};

constexpr std::array<Text, 13> kInstructions{{
    {5, 1, "       REQUIRED FILES HAVE BEEN ZIPPED AND SPLIT INTO THREE FILES", kLightCyan},
    {0, 1, "", kLightCyan},
    {0, 1, "                   YOU NEED THREE FORMATTED DISKS", kLightCyan},
    {0, 1, "", kLightCyan},
    {0, 1, "                    LABEL ALL THREE DISKS ", kYellow, kBlack, false},
    {0, 1, "", kWhite},  // setLabel goes here
    {0, 1, "", kLightCyan},
    {0, 1, "                    LABEL THE FIRST DISK ", kLightCyan, kBlack, false},
    {0, 1, "AV001", kWhite},
    {0, 1, "", kLightCyan},
    {0, 1, "                  EACH DISK WILL FIRST BE ERASED", kLightCyan},
    {0, 1, "", kLightCyan},
    {0, 1, "           PRESS ENTER WHEN READY TO COPY OR ESC TO QUIT", kYellow},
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
constexpr std::string_view kCopyingFirst = "                       COPYING AV.001 ";
constexpr std::string_view kCopyingBatch = "                     COPYING BATCH FILE";

// The boot disk asks for exactly three pieces and joins whatever it was given; anything else
// would hang the boot or unpack a broken archive, so no floppy is touched then.
constexpr std::string_view kPiecesMissing =
    "      AV.ZIP WAS NOT SPLIT INTO THREE FILES - NO DISK HAS BEEN WRITTEN";
constexpr std::string_view kTooManyPieces =
    "      AV FILES NEED MORE THAN THREE DISKS - NO DISK HAS BEEN WRITTEN";
constexpr std::string_view kFailurePrompt = "                          PRESS ANY KEY";

constexpr std::string_view kAgainPrompt =
    "       PUT A FORMATTED DISK IN DRIVE A: AND PRESS ENTER, OR ESC TO QUIT";

const Notice kCompleted{
    .message = "                  AV DISK CREATION COMPLETED",
    .row = 8,
    .messageFg = kYellow,
    .prompt = "                       PRESS ANY KEY",
    .promptCol = 1,
    .promptFg = kLightCyan,
    .messageCol = 1,
};

// "" when AV.001 to AV.003 are there and AV.004 is not; else the message to show.
std::string_view checkPieces(Program& prog) {
  for (std::string_view piece : kAvPieces)
    if (!prog.file.present(std::string(piece))) return kPiecesMissing;
  if (prog.file.present(std::string(kExtraAvPiece))) return kTooManyPieces;
  return {};
}

// Below the output on the screen: the message between blank rows in light red, then the
// prompt in yellow; the key is then waited for in white.
void showBelow(Console& console, std::string_view message, std::string_view prompt) {
  const std::array<Text, 4> below{{
      {0, 1, "", kLightRed},
      {0, 1, message, kLightRed},
      {0, 1, "", kLightRed},
      {0, 1, prompt, kYellow},
  }};
  draw(console, below);
  console.setColour(kWhite, kBlack);
}

Place showSplitFailure(Program& prog, std::string_view message) {
  // Below CARVE's own output, which says what went wrong.
  showBelow(prog.console, message, kFailurePrompt);
  waitForKey(prog.console);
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
  prog.commands.runCommand(kEraseFloppy);
  settle();
  clearScreen(console, kWhite);
  draw(console, Text{0, 1, first ? kCopyingFirst : kLaterDisks[disk - 1].copying, kWhite});
  prog.commands.runCommand(copyToFloppy(kAvPieces[disk]));
  settle();
  draw(console, Text{0, 1, kCopyingBatch, kWhite});  // below the copy's own words
  prog.commands.runCommand(kCopyCopyfToFloppy);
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
  console.setColour(kLightRed, kBlack);
  if (console.screen().col != 1) console.printLine("");
  showBelow(console, "       DISK AV00" + std::to_string(disk + 1) + " DID NOT TAKE " + lacking,
            kAgainPrompt);
  return waitForEnterOrEsc(console);
}

}  // namespace

Place createAvDiskSet(Program& prog) {
  Console& console = prog.console;

  clearScreen(console, kWhite);
  draw(console, kZipping);
  clearScreen(console, kBlack);
  prog.state.setLabel = "FENRU";
  prog.commands.runCommand(kEraseAvFiles);
  prog.commands.settlePause();
  prog.commands.runCommand(kRenameToDormek);
  prog.commands.runCommand(zipCommand(prog.state.scannerName));
  prog.commands.runCommand(kRenameBack);
  clearScreen(console, kWhite);
  prog.commands.runCommand(kCarveSplit);

  if (std::string_view failure = checkPieces(prog); !failure.empty())
    return showSplitFailure(prog, failure);

  clearScreen(console, kWhite);
  std::array<Text, kInstructions.size()> instructions = kInstructions;
  instructions[kSetLabelLine].text = prog.state.setLabel;
  draw(console, instructions);
  if (!waitForEnterOrEsc(console)) return Place::EmergencyMenu;

  for (std::size_t disk = 0; disk < kAvPieces.size(); ++disk) {
    if (disk > 0) {
      clearScreen(console, kWhite);
      draw(console, Text{0, 1, kLaterDisks[disk - 1].prompt, kWhite});
      waitForKey(console);
    }
    // A disk that did not take its files is asked for again; the set is never called complete
    // with a piece missing from its disk.
    for (std::string lacking = writeDisk(prog, disk); !lacking.empty(); lacking = writeDisk(prog, disk)) {
      if (!askAgain(prog, disk, lacking)) return Place::EmergencyMenu;
    }
  }

  showNotice(console, kCompleted);
  return Place::EmergencyMenu;
}

}  // namespace fenru
