#pragma once

#include <string>
#include <vector>

#include "frame/program.h"
#include "update/ftp_listing.h"

namespace fenru {

// How a fetch into the staging folder went.
struct FetchOutcome {
  int status = 0;                    // the fetch command's exit status; 0 = it succeeded
  bool stoppedByEsc = false;         // the user ended it
  std::string reason;                // the last line the fetch left on the screen
  std::vector<std::string> incomplete;  // what did not arrive whole, a line each
  std::vector<std::string> placed;   // fetched files now in the current folder
  std::vector<std::string> twins;    // fetched names that collide with another without case
  std::string placeError;            // a fetched file that could not take its place
  bool fetched() const { return status == 0 && incomplete.empty(); }
  bool ok() const { return fetched() && placeError.empty(); }
};

// Runs the fetch line against the staging folder (Esc stops it) and, only when it succeeded and
// every file it brought is whole, moves each into the current folder, one rename each (XIR.SET
// last), so each file here is always either the old whole one or the new whole one. The
// downloader's exit status alone does not say so: for a folder it is that of the last file
// only. Names that collide without case are left out. The staging folder is gone afterwards.
FetchOutcome fetchIntoPlace(Program& prog, const std::string& fetchLine);

// The lines a failed fetch's screen shows: how it ended and what did not arrive whole.
std::vector<std::string> fetchFailureDetails(const FetchOutcome& fetch);

// A file in the staging folder once the downloader has ended.
struct StagedFile {
  std::string name;
  std::uint64_t size = 0;
  bool plain = true;    // a regular file, not a link, a folder or a device
  bool fetched = true;  // the downloader wrote it: it is not the placeholder it was
};
// Why a fetch did not bring what the server announced, a line each: a fetched file whose size
// differs from the one listed, that the listing does not name as a plain file, or that is not
// one here; a listed file the downloader should have fetched and did not (absent, or left as a
// placeholder of another size, which -N fetches).
std::vector<std::string> incompleteFetches(const std::vector<ListedEntry>& listed,
                                           const std::vector<StagedFile>& staged);

// Why C:\TEMPA cannot serve this folder's housecleaning, for its screen: a file or link of the
// user's by that name, this folder at or below it (its DELTREE would take FENRU with it), or
// the saved databases of another folder's interrupted update in it.
struct TempProblem {
  std::string message;
  std::vector<std::string> details;
  bool othersCopies = false;  // the last kind: C:\TEMPA itself is sound
};
std::optional<TempProblem> tempFolderProblem(Program& prog);

// Whether putting back what an interrupted update left needs C:\TEMPA (and so its lock).
bool recoveryUsesTemp(Program& prog);
// Notes under the lock that C:\TEMPA is made for this folder now.
void claimTempFolder(Program& prog);

// What the start of an update or of the program found of an interrupted update.
struct Recovery {
  std::vector<std::string> restored;  // put back from C:\TEMPA
  struct Lost {
    std::string name;
    bool here = false;  // a file of that name is here, not the one saved
    bool copy = false;  // its copy is in C:\TEMPA, damaged
  };
  std::vector<Lost> lost;             // neither here whole nor in C:\TEMPA whole
};

// The listed files of an interrupted housecleaning, put back from their checked copies in
// C:\TEMPA (SAVED$ names them); without SAVED$, any database in C:\TEMPA missing here, when
// this folder made C:\TEMPA. C:\TEMPA is removed only when it is this folder's. Nothing is
// touched when C:\TEMPA is no folder of ours (tempFolderProblem). The caller holds the locks.
// finishInterruptedUpdate shows its outcome.
Recovery recoverInterruptedUpdate(Program& prog);
// What an interrupted update left in C:\TEMPA goes back before anything else; a screen says
// what was put back or lost, and what the user may do. False when something could not be put
// back.
bool finishInterruptedUpdate(Program& prog);

// The SHA-256 of a file named in DOS terms; "" when it cannot be read.
std::string digestOf(OpenFile& file, const std::string& name);
// Copies a file whole (temporary file, then rename), keeping its time; false when it failed.
bool copyWhole(OpenFile& file, const std::string& from, const std::string& to);

// The last of a command's rows (1 to 24) that holds anything, trimmed: its own last word.
std::string lastScreenLine(const Console& console);

// Names for one screen row: "A.AVC, B.AVC and 3 more".
std::string nameList(const std::vector<std::string>& names, std::size_t width);

}  // namespace fenru
