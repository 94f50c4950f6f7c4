#include "frame/start_up.h"

#include <cstddef>

#include "frame/program.h"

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
  Files& files = prog.files;
  files.runCommand("VER >VER.TXT");
  files.settlePause();
  std::string text;
  prog.state.windowsVersion = 0;
  files.openForReading("VER.TXT");
  // The test follows the read, so the file's last character never joins the text.
  for (;;) {
    std::string c = files.readChar();
    if (files.atEndOfFile()) break;
    text += c;
  }
  files.closeAllFiles();
  prog.state.windowsVersion = versionFromText(text);
  files.runCommand("ERASE VER.TXT");
  files.settlePause();
}

Place startUp(Program& prog) {
  ProgramState& st = prog.state;
  Files& files = prog.files;
  // Databases an interrupted update left in C:\TEMPA go back before the scanner can miss them.
  finishInterruptedUpdate(prog);
  probeWindowsVersion(prog);

  st.downloaderMissing = 0;
  if (!files.present("WGET.EXE")) st.downloaderMissing = 1;

  if (files.present("XIRDOS32.EXE"))
    st.scannerName = "XIRDOS32.EXE";
  else if (files.present("QEBDOS32.EXE"))
    st.scannerName = "QEBDOS32.EXE";
  else
    st.scannerName = "NONE";

  if (st.scannerName == "NONE" && st.downloaderMissing == 0) return Place::Installation;
  return Place::StartUpRest;
}

Place startUpRest(Program& prog) {
  ProgramState& st = prog.state;
  Files& files = prog.files;
  st.scanPath = "C:\\";
  st.bootDir = files.environmentValue("winbootdir");

  // The handler's place is the main menu itself, so it is handled here, where it continues.
  files.attachHandler(Place::MainMenu);
  try {
    files.openForReading("UPDATE$");
    st.lastUpdate = files.readItem();
    files.closeAllFiles();
    files.detachHandler();
  } catch (const Failure&) {
    files.closeAllFiles();
    files.detachHandler();
  }
  return Place::MainMenu;
}

}  // namespace fenru
