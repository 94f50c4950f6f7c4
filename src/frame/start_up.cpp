#include "frame/start_up.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>

#include "frame/program.h"
#include "update/safe_update.h"

namespace fenru {

double numericValue(std::string_view text) {
  std::size_t i = 0;
  auto skipBlanks = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  };
  skipBlanks();
  double sign = 1;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') sign = -1;
    ++i;
  }
  double value = 0, scale = 0;  // scale > 0 once past the decimal point
  for (;; ++i) {
    skipBlanks();
    if (i >= text.size()) break;
    char c = text[i];
    if (c == '.' && scale == 0) {
      scale = 1;
    } else if (c >= '0' && c <= '9') {
      if (scale == 0) {
        value = value * 10 + (c - '0');
      } else {
        scale /= 10;
        value += (c - '0') * scale;
      }
    } else {
      break;
    }
  }
  return sign * value;
}

int versionFromText(std::string_view text) {
  const long limit = static_cast<long>(text.size()) - 4;
  for (long pos = 2; pos <= limit; ++pos) {  // 1-based; a "Ver" at position 1 is never seen
    if (text.substr(pos - 1, 3) != "Ver") continue;
    std::string digits;
    for (long offset : {8L, 10L})
      if (pos + offset <= static_cast<long>(text.size())) digits += text[pos + offset - 1];
    return static_cast<int>(numericValue(digits));
  }
  return 0;
}

void probeWindowsVersion(Program& prog) {
  OpenFile& file = prog.file;
  prog.commands.runCommand("VER >VER.TXT");
  prog.commands.settlePause();
  std::string text;
  prog.state.windowsVersion = 0;
  if (!file.stamp("VER.TXT")) {
    // Its open fails as before; the report says what and where, as "File not found" does not.
    std::error_code ec;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    std::string why = "the command interpreter left no VER.TXT there";
    if (::access(here.c_str(), W_OK) != 0) why = std::strerror(errno);
    throw Failure(FailureKind::kFileNotFound,
                  "VER.TXT could not be made in the FENRU folder " + currentDosFolder(prog.drives) +
                      " (" + here.string() + "): " + why);
  }
  file.openForReading("VER.TXT");
  // The test follows the read, so the file's last character never joins the text.
  for (;;) {
    std::string c = file.readChar();
    if (file.atEndOfFile()) break;
    text += c;
  }
  file.closeAllFiles();
  prog.state.windowsVersion = versionFromText(text);
  prog.commands.runCommand("ERASE VER.TXT");
  prog.commands.settlePause();
}

Place startUp(Program& prog) {
  ProgramState& st = prog.state;
  OpenFile& file = prog.file;
  // Databases an interrupted update left in C:\TEMPA go back before the scanner can miss them,
  // unless another FENRU is updating here now.
  if (auto busy = prog.locks.take(file, WorkLocks::Activity::Start, recoveryUsesTemp(prog)))
    showBusy(prog.console, *busy, currentDosFolder(prog.drives),
             "The check for an interrupted update was skipped; the menu follows.");
  else
    finishInterruptedUpdate(prog);
  prog.locks.release();
  probeWindowsVersion(prog);

  st.downloaderMissing = 0;
  if (!file.present("WGET.EXE")) st.downloaderMissing = 1;

  if (file.present("XIRDOS32.EXE"))
    st.scannerName = "XIRDOS32.EXE";
  else if (file.present("QEBDOS32.EXE"))
    st.scannerName = "QEBDOS32.EXE";
  else
    st.scannerName = "NONE";

  if (st.scannerName == "NONE" && st.downloaderMissing == 0) return Place::Installation;
  return Place::StartUpRest;
}

Place startUpRest(Program& prog) {
  ProgramState& st = prog.state;
  OpenFile& file = prog.file;
  st.scanPath = "C:\\";
  st.bootDir = prog.env.environmentValue("winbootdir");

  // The handler's place is the main menu itself, so it is handled here, where it continues.
  prog.handler.attachHandler(Place::MainMenu);
  try {
    file.openForReading("UPDATE$");
    st.lastUpdate = file.readItem();
    file.closeAllFiles();
    prog.handler.detachHandler();
  } catch (const Failure&) {
    file.closeAllFiles();
    prog.handler.detachHandler();
  }
  return Place::MainMenu;
}

}  // namespace fenru
