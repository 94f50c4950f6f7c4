// The data update with its folder housecleaning, and the handler for an unreadable XIR.SET.
#include "update/data_update.h"

#include <filesystem>
#include <string>
#include <vector>

#include "console/drawing.h"
#include "dos/drive_map.h"
#include "dos/folder_listing.h"
#include "frame/program.h"
#include "outside/update_commands.h"
#include "update/list_entry.h"
#include "update/notice.h"
#include "update/safe_update.h"

namespace fenru {

namespace {

constexpr std::size_t kShortestEntry = 5;
constexpr int kSkippedListRow = 16;
constexpr std::size_t kListWidth = 60;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

constexpr std::string_view kUpdating = "                           UPDATING";
constexpr std::string_view kIncompleteNoHousecleaning =
    "       Update incomplete, folder housecleaning skipped: no file was erased";
constexpr std::string_view kNoHousecleaning =
    "       Update done, folder housecleaning skipped: no file was erased";
constexpr std::string_view kNoHousecleaningPrompt = "       .... press any key";
constexpr std::string_view kHousecleaningDone =
    "       Update and folder housecleaning completed .... press any key";
constexpr std::string_view kHousecleaningIncomplete =
    "       Update done, folder housecleaning incomplete .... press any key";
constexpr int kResultRow = 10, kFirstDetailRow = 12;

// An XIR.SET entry as a name: a byte-order mark before the first one, and blanks or tabs
// around any, are no part of it.
std::string listName(std::string entry, bool first) {
  if (first && entry.starts_with(kByteOrderMark)) entry.erase(0, kByteOrderMark.size());
  std::size_t start = entry.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  return entry.substr(start, entry.find_last_not_of(" \t") - start + 1);
}

struct Saved {
  std::string name, digest;
};

// The listed files that were saved, as the housecleaning guard found them.
struct SaveCheck {
  std::vector<Saved> saved;  // listed files present here whose copy in C:\TEMPA is the same
  std::string missingCopy;   // the first listed file present here without a whole copy
};

// Every listed file still in the folder must have its copy, byte for byte, in C:\TEMPA
// before ERASE *.AVC may run: otherwise the erase would lose a database the list keeps.
SaveCheck checkSavedCopies(OpenFile& file, const std::vector<std::string>& listed) {
  SaveCheck check;
  for (const std::string& name : listed) {
    if (!file.stamp(name)) continue;  // a listed file that is not there: COPY said so
    std::string here = digestOf(file, name);
    if (here.empty() || digestOf(file, std::string(kTempFolder) + "\\" + name) != here) {
      if (check.missingCopy.empty()) check.missingCopy = name;
      continue;
    }
    bool twice = false;
    for (const Saved& s : check.saved) twice = twice || dos::upperCase(s.name) == dos::upperCase(name);
    if (!twice) check.saved.push_back({name, here});
  }
  return check;
}

// The database files ERASE *.AVC would remove here, as DOS names them.
std::vector<std::string> databasesHere() {
  std::vector<std::string> out;
  for (const dos::FolderEntry& e : dos::matchEntries(std::filesystem::current_path(), "*.AVC", {}))
    out.push_back(e.name);
  return out;
}

// The names of a folder that another name there matches without case.
std::vector<std::string> caseTwins(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& a : names)
    for (const std::string& b : names)
      if (a != b && dos::upperCase(a) == dos::upperCase(b)) {
        out.push_back(a);
        break;
      }
  return out;
}

bool listedAmong(const std::vector<Saved>& saved, const std::string& name) {
  for (const Saved& s : saved)
    if (dos::upperCase(s.name) == dos::upperCase(name)) return true;
  return false;
}

// Says on the running screen, below the commands' own output, that an entry is not used.
void reportSkipped(Program& prog, const std::string& entry) {
  Console& con = prog.console;
  if (con.screen().col != 1) con.printLine("");
  const std::string line = "Not used from XIR.SET: " + printableEntry(entry, 56);
  draw(con, Text{0, 1, line, kLightRed});
  con.setColour(kWhite, kBlack);
}

// The housecleaning did not run: row 10 says so in light red, row 12 why.
Place showSkippedHousecleaning(Program& prog, std::string_view headline, const std::string& why,
                               const std::vector<std::string>& skipped) {
  Console& con = prog.console;
  prog.commands.runCommand(kRemoveTempFolder);
  con.clearScreen();
  const Text screen[]{
      {kResultRow, 1, headline, kLightRed},
      {kFirstDetailRow, 1, why, kLightGrey},
      {kFirstDetailRow + 2, 1, kNoHousecleaningPrompt, kLightCyan},
  };
  draw(con, screen);
  showSkippedEntries(prog, skipped, kSkippedListRow);
  con.waitForAnyKey();
  return Place::MainMenu;
}

}  // namespace

Place dataUpdate(Program& prog) {
  ProgramState& st = prog.state;
  OpenFile& file = prog.file;
  Console& con = prog.console;

  file.probeFile("WGET.EXE");
  prog.handler.detachHandler();
  if (auto busy = prog.locks.take(file, WorkLocks::Activity::Update, true)) {
    showBusy(con, *busy, currentDosFolder(prog.drives));
    return Place::MainMenu;
  }
  if (auto problem = tempFolderProblem(prog)) {
    showNotice(prog, problem->message, problem->details);
    return Place::MainMenu;
  }
  if (!finishInterruptedUpdate(prog)) return Place::MainMenu;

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

  beginCommandScreen(con, kUpdating);
  showStopHint(con);
  FetchOutcome fetch = fetchIntoPlace(prog, updateFetchCommand(host));
  if (!fetch.fetched()) {
    showNotice(prog, "UPDATE FAILED - NO FILE WAS CHANGED OR ERASED", fetchFailureDetails(fetch));
    return Place::MainMenu;
  }
  if (!fetch.placeError.empty()) {
    showNotice(prog, "UPDATE FAILED - NO FILE WAS ERASED",
               {printableEntry(fetch.placeError, 76),
                "Every file here is whole: the old one or the new one."});
    return Place::MainMenu;
  }
  con.clearScreen();

  prog.commands.runCommand(kRemoveTempFolder);
  claimTempFolder(prog);
  prog.commands.runCommand(kMakeTempFolder);
  prog.handler.attachHandler(Place::ListFileMissing);
  file.openForReading("XIR.SET");
  std::vector<std::string> listed, skipped;
  bool endedEarly = false;
  for (bool first = true;; first = false) {
    std::string entry = listName(file.readItem(), first);
    if (entry.size() < kShortestEntry) {
      endedEarly = !file.atEndOfFile();
      break;
    }
    if (isPlainListEntry(entry)) {
      prog.commands.runCommand(saveCommand(entry));
      listed.push_back(entry);
    } else {
      skipped.push_back(entry);
      reportSkipped(prog, entry);
    }
    if (file.atEndOfFile()) break;
  }
  file.closeAllFiles();
  // listFileMissing stays the current handler from here on, on later screens too.

  if (!fetch.twins.empty())
    return showSkippedHousecleaning(
        prog, kIncompleteNoHousecleaning,
        "       Names on the server that differ only in case: " + nameList(fetch.twins, 44),
        skipped);
  // Two database files DOS cannot tell apart: ERASE takes both and one comes back.
  if (std::vector<std::string> twins = caseTwins(databasesHere()); !twins.empty())
    return showSkippedHousecleaning(
        prog, kNoHousecleaning,
        "       Names here that differ only in case: " + nameList(twins, 44), skipped);
  SaveCheck check = checkSavedCopies(file, listed);
  if (!check.missingCopy.empty())
    return showSkippedHousecleaning(
        prog, kNoHousecleaning,
        "       The copy of " + check.missingCopy + " in C:\\TEMPA is missing or short", skipped);
  if (check.saved.empty())
    return showSkippedHousecleaning(
        prog, kNoHousecleaning,
        "       XIR.SET named no database file here to keep", skipped);

  std::vector<std::string> toRemove;
  for (const std::string& name : databasesHere())
    if (!listedAmong(check.saved, name)) toRemove.push_back(name);

  std::vector<std::string> mended;
  if (!toRemove.empty()) {
    // From here until every listed file is back, SAVED$ tells the next run what to put back.
    std::vector<std::string> lines;
    for (const Saved& s : check.saved) lines.push_back(s.name + "," + s.digest);
    try {
      file.writeWhole(std::string(kSavedList), lines);
    } catch (const Failure& f) {
      return showSkippedHousecleaning(
          prog, kNoHousecleaning,
          "       SAVED$ could not be written: " + f.name, skipped);
    }
    prog.commands.runCommand(kEraseDatabases);
    prog.commands.runCommand(kRestoreSaved);
    std::vector<std::string> notBack;
    for (const Saved& s : check.saved) {
      if (digestOf(file, s.name) == s.digest) continue;
      const std::string copy = std::string(kTempFolder) + "\\" + s.name;
      if (copyWhole(file, copy, s.name) && digestOf(file, s.name) == s.digest)
        mended.push_back(s.name);
      else
        notBack.push_back(s.name);
    }
    if (!notBack.empty()) {
      showNotice(prog, "THE SAVED DATABASES COULD NOT ALL BE PUT BACK",
                 {"Not back: " + nameList(notBack, 60),
                  "Their copies stay in C:\\TEMPA; the next update or start puts them back."});
      return Place::MainMenu;
    }
  }
  prog.commands.runCommand(kRemoveTempFolder);
  if (file.stamp(std::string(kSavedList))) {
    std::error_code ec;
    std::filesystem::remove(file.hostPath(std::string(kSavedList)), ec);
  }

  std::vector<std::string> removed, notRemoved;
  for (const std::string& name : toRemove) (file.stamp(name) ? notRemoved : removed).push_back(name);

  con.clearScreen();
  draw(con, notRemoved.empty() ? Text{kResultRow, 1, kHousecleaningDone, kLightCyan}
                               : Text{kResultRow, 1, kHousecleaningIncomplete, kLightRed});
  int row = kFirstDetailRow;
  auto detail = [&](const std::string& text, int fg) { draw(con, Text{row++, 1, text, fg}); };
  if (!removed.empty())
    detail("       Removed " + std::to_string(removed.size()) + " database file(s): " +
               nameList(removed, kListWidth - 4),
           kLightGrey);
  if (!notRemoved.empty())
    detail("       Not removed: " + nameList(notRemoved, kListWidth), kLightRed);
  if (!mended.empty())
    detail("       Put back after COPY failed: " + nameList(mended, kListWidth - 16), kLightGrey);
  if (endedEarly)
    detail("       The list in XIR.SET ended early, at an empty or short entry", kLightGrey);
  showSkippedEntries(prog, skipped, kSkippedListRow);
  con.waitForAnyKey();
  if (!notRemoved.empty()) return Place::MainMenu;

  // Whole or not at all; a full disk is named as such, not as a missing XIR.SET.
  try {
    file.writeWhole("UPDATE$", {prog.clock.dateStamp()});
  } catch (const Failure& f) {
    if (f.kind != FailureKind::kDiskFull) throw;
    showNotice(prog, "UPDATE$ NOT WRITTEN: " + f.name,
               {"The databases are up to date; the last update stays " +
                std::string(st.lastUpdate.empty() ? "None" : st.lastUpdate) + "."});
    return Place::MainMenu;
  }
  st.lastUpdate = prog.clock.dateStamp();
  return Place::MainMenu;
}

Place listFileMissing(Program& prog) {
  prog.file.closeAllFiles();
  prog.handler.detachHandler();
  showNotice(prog.console, Notice{.message = "XIR.SET FILE MISSING", .messageCol = 28});
  return Place::MainMenu;
}

}  // namespace fenru
