// The data update with its folder housecleaning, and the handler for an unreadable XIR.SET.
#include <string>
#include <vector>

#include "frame/program.h"
#include "outside/update_commands.h"
#include "update/list_entry.h"
#include "update/notice.h"

namespace fenru {

namespace {

constexpr std::size_t kShortestEntry = 5;
constexpr int kSkippedListRow = 16;

// The listed files that were saved, as the housecleaning guard found them.
struct SaveCheck {
  int saved = 0;             // listed files present here whose copy is in C:\TEMPA
  std::string missingCopy;   // the first listed file present here without a whole copy
};

// Every listed file still in the folder must have its copy of the same size in C:\TEMPA
// before ERASE *.AVC may run: otherwise the erase would lose a database the list keeps.
SaveCheck checkSavedCopies(Files& files, const std::vector<std::string>& listed) {
  SaveCheck check;
  for (const std::string& name : listed) {
    auto here = files.stamp(name);
    if (!here) continue;  // a listed file that is not there: COPY said so; nothing to lose
    auto copy = files.stamp(std::string(kTempFolder) + "\\" + name);
    if (!copy || copy->size != here->size) {
      if (check.missingCopy.empty()) check.missingCopy = name;
      continue;
    }
    ++check.saved;
  }
  return check;
}

// Says on the running screen, below the commands' own output, that an entry is not used.
void reportSkipped(Program& prog, const std::string& entry) {
  Console& con = prog.console;
  if (con.screen().col != 1) con.printLine("");
  con.setColour(12, 0);
  con.printLine("Not used from XIR.SET: " + printableEntry(entry, 56));
  con.setColour(15, 0);
}

}  // namespace

Place dataUpdate(Program& prog) {
  ProgramState& st = prog.state;
  Files& files = prog.files;
  Console& con = prog.console;

  files.probeFile("WGET.EXE");
  files.detachHandler();

  const std::string& host = prog.settings.updateHost;
  if (host.empty()) {
    showNotice(prog, "FENRU_UPDATE_HOST IS NOT SET",
               {"Nothing was fetched or erased. Set it to the update server, host[:port]."});
    return Place::MainMenu;
  }
  if (!validHost(host, maxUpdateHostLength())) {
    showNotice(prog, "FENRU_UPDATE_HOST IS NOT A VALID HOST[:PORT]",
               {"Nothing was fetched or erased."});
    return Place::MainMenu;
  }

  con.setColour(15, 0);
  con.clearScreen();
  con.setColour(11, 0);
  con.printLine("                           UPDATING");
  con.setColour(15, 0);
  files.runCommand(updateFetchCommand(host));
  con.clearScreen();

  files.runCommand(std::string(kRemoveTempFolder));
  files.runCommand(std::string(kMakeTempFolder));
  files.attachHandler(Place::ListFileMissing);
  files.openForReading("XIR.SET");
  std::vector<std::string> listed, skipped;
  for (;;) {
    std::string entry = files.readItem();
    if (entry.size() < kShortestEntry) break;
    if (isPlainListEntry(entry)) {
      files.runCommand(saveCommand(entry));
      listed.push_back(entry);
    } else {
      skipped.push_back(entry);
      reportSkipped(prog, entry);
    }
    if (files.atEndOfFile()) break;
  }
  files.closeAllFiles();
  // listFileMissing stays the current handler from here on, on later screens too.

  SaveCheck check = checkSavedCopies(files, listed);
  if (check.saved == 0 || !check.missingCopy.empty()) {
    files.runCommand(std::string(kRemoveTempFolder));
    con.clearScreen();
    con.moveCursor(10, 1);
    con.setColour(12, 0);
    con.printLine("       Update done, folder housecleaning skipped: no file was erased");
    con.moveCursor(12, 1);
    con.setColour(7, 0);
    if (!check.missingCopy.empty())
      con.printLine("       The copy of " + check.missingCopy + " in C:\\TEMPA is missing or short");
    else
      con.printLine("       XIR.SET named no database file here to keep");
    con.moveCursor(14, 1);
    con.setColour(11, 0);
    con.printLine("       .... press any key");
    showSkippedEntries(prog, skipped, kSkippedListRow);
    con.waitForAnyKey();
    return Place::MainMenu;
  }

  files.runCommand(std::string(kEraseDatabases));
  files.runCommand(std::string(kRestoreSaved));
  files.runCommand(std::string(kRemoveTempFolder));
  con.clearScreen();
  con.moveCursor(10, 1);
  con.setColour(11, 0);
  con.printLine("       Update and folder housecleaning completed .... press any key");
  showSkippedEntries(prog, skipped, kSkippedListRow);
  con.waitForAnyKey();

  files.openForWriting("UPDATE$");
  files.writeLine(files.dateStamp());
  files.closeAllFiles();
  st.lastUpdate = files.dateStamp();
  return Place::MainMenu;
}

Place listFileMissing(Program& prog) {
  Files& files = prog.files;
  Console& con = prog.console;
  files.closeAllFiles();
  files.detachHandler();
  con.setColour(15, 0);
  con.clearScreen();
  con.moveCursor(10, 28);
  con.setColour(12, 0);
  con.printLine("XIR.SET FILE MISSING");
  con.moveCursor(12, 28);
  con.setColour(11, 0);
  con.printLine("  Press any key");
  con.waitForAnyKey();
  return Place::MainMenu;
}

}  // namespace fenru
