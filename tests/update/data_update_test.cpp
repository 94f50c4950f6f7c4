/*
 * Runs the update from start to finish against a real FTP server, or an address where none
 * answers, and checks the screen, the files and the state it leaves. A test fills a temporary
 * scanner folder, calls run with a starting place and reads what the program did. With no key
 * queued, the run stops at the key wait and leaves the screen to be read. With "x" pushed first,
 * it goes on to the next place, so several tests run the same folder twice. Completion writes the
 * UPDATE$ stamp after that key, so a test without one expects no stamp.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "dos/attributes.h"
#include "support/golden_screen.h"
#include "support/program_fixture.h"
#include "update_support.h"

namespace fenru {
namespace {

using namespace std::chrono_literals;
using testing::GoldenScreen;
using testing::ProgramFixture;
using testing::RunOutcome;
using namespace update_test;

// The seven leading blanks belong to the text, because whole rows are compared. They put the first
// letter in column 8, which is why the colour is checked at cell (10, 8).
const std::string kCompleted =
    "       Update and folder housecleaning completed .... press any key";
// Shown when the fetch went well but erasing was called off. A fetch refused for case twins has a
// different sentence, "Update incomplete", so the two must not be merged.
const std::string kSkippedHousecleaning =
    "       Update done, folder housecleaning skipped: no file was erased";

// An update server with an updates folder, and a scanner folder pointed at it.
struct UpdateRig {
  // The order of these members matters: updates is built from root, and ftp, declared last, is
  // destroyed before the folder it serves.
  TempRoot root;
  fs::path updates = root.path() / "ftp" / "updates";
  // Held by pointer because the server is made in the constructor body, after its folders exist.
  std::unique_ptr<Server> ftp;

  UpdateRig() {
    // One call makes both levels. The server's root is the ftp folder, so the files served lie one
    // level below it, in updates.
    fs::create_directories(updates);
    ftp = std::make_unique<Server>(Server::Kind::Ftp, root.path() / "ftp");
  }
  // A file on the server, an hour old: newer than the back-dated local copies.
  void serve(const std::string& name, std::string_view bytes, std::chrono::seconds ago = 3600s) {
    spill(updates / name, bytes);
    // The offset is negative to move the file's time into the past. It is set after the write,
    // since writing would give the file the present time again.
    age(updates / name, -ago);
  }
  // Defined further down, because it needs folderFor.
  std::unique_ptr<ProgramFixture> folder();
};

// A scanner folder whose update host is given; no server is needed behind it.
std::unique_ptr<ProgramFixture> folderFor(const std::string& host) {
  // The host reaches the program through its environment, so an empty or malformed host can be
  // given here just as well as a server's address.
  auto fx = std::make_unique<ProgramFixture>(scannerFolder({{"FENRU_UPDATE_HOST", host}}));
  // Puts WGET.EXE into the folder, which is why that name turns up in the expected folder contents
  // below.
  linkDownloader(*fx);
  return fx;
}

// The folder holds just the address, not the server. The rig must therefore live as long as the
// folder is run, and the tests declare it first.
std::unique_ptr<ProgramFixture> UpdateRig::folder() { return folderFor(ftp->address()); }

// The default of two hours against the one hour in serve makes the server's copy newer by an hour.
// Pass 0s to make the local copy the newer one.
void putLocal(ProgramFixture& fx, const std::string& name, std::string_view bytes,
              std::chrono::seconds ago = 7200s) {
  fx.write(name, bytes);
  age(fx.cwdHost() / name, -ago);
}

// The four local files cover the four outcomes: A.AVC is replaced, B.AVC is listed but current,
// C.AVC is an unlisted database and goes, and NOTES.TXT is unlisted but no database and stays.
TEST(DataUpdate, FetchesNewerFilesKeepsListedAndRemovesUnlistedDatabases) {
  UpdateRig rig;
  rig.serve("A.AVC", "server A, version 2");
  rig.serve("B.AVC", "serv-b", 86400s);  // older than the local copy of the same size
  rig.serve("XIR.SET", "A.AVC\r\nB.AVC\r\n");
  auto fx = rig.folder();
  putLocal(*fx, "A.AVC", "old A");
  // Both versions of B.AVC are six bytes long, so the size gives no reason to fetch and the time
  // alone decides. The texts differ, so the later read shows which version is there.
  putLocal(*fx, "B.AVC", "locl-b", 0s);
  putLocal(*fx, "C.AVC", "no longer listed");
  putLocal(*fx, "NOTES.TXT", "not a database");

  RunOutcome out = fx->run(Place::DataUpdate);  // stops at the completion screen's key wait
  // No key was queued, so running out of keys here means that the run got as far as the wait. The
  // assertion comes first because the screen checks make no sense otherwise.
  ASSERT_TRUE(out.keysExhausted);
  EXPECT_EQ(out.visited, std::vector<Place>{Place::DataUpdate});
  EXPECT_EQ(fx->row(10), kCompleted);
  EXPECT_EQ(fx->cell(10, 8).fg, 11);
  EXPECT_EQ(fx->read("A.AVC"), "server A, version 2");
  EXPECT_EQ(fx->read("B.AVC"), "locl-b");  // not newer on the server: not fetched
  EXPECT_EQ(fx->read("XIR.SET"), "A.AVC\r\nB.AVC\r\n");
  EXPECT_EQ(names(fx->cwdHost()),
            (std::vector<std::string>{"A.AVC", "B.AVC", "NOTES.TXT", "WGET.EXE", "XIR.SET"}));
  EXPECT_FALSE(fs::exists(fx->driveC() / "TEMPA"));
  EXPECT_FALSE(fx->exists("UPDATE$"));  // only after the key
  // The update attaches this handler and leaves it attached on success. A later failure would then
  // go to the missing-list screen.
  EXPECT_EQ(fx->state.handler, Place::ListFileMissing);

  // Again, with the key: the stamp is written and the menu shows it.
  fx->keys.push("x");
  out = fx->run(Place::DataUpdate);
  ASSERT_TRUE(out.keysExhausted);
  EXPECT_EQ(out.visited, (std::vector<Place>{Place::DataUpdate, Place::MainMenu}));
  // The expected date is a constant, so the run must take its date from the fixture and not from
  // the real day.
  EXPECT_EQ(fx->read("UPDATE$"), "12-23-2026\r\n");
  EXPECT_EQ(fx->state.lastUpdate, "12-23-2026");
  // The text is 13 characters of label and 10 of date, 23 in all from column 25. The date
  // therefore starts at column 38, the cell whose colour is checked next.
  EXPECT_EQ(fx->text(20, 25, 23), "Last update: 12-23-2026");
  EXPECT_EQ(fx->cell(20, 38).fg, 15);
  EXPECT_EQ(fx->state.handler, Place::ListFileMissing);  // still attached on the menu
}

// XIR.SET as the server sends it, against a folder holding A.AVC, B.AVC and C.AVC.
TEST(DataUpdate, ListFileVariantsDecideWhatSurvives) {
  // Completed means that unlisted databases were erased. Skipped means that the list was read but
  // saved nothing here, so erasing would have emptied the folder. Missing means that the list
  // counts as absent and the run goes to the ListFileMissing screen.
  enum class Ends { Completed, Skipped, Missing };
  struct Case {
    const char* what;
    std::string list;
    std::vector<std::string> kept;
    Ends ends;
    std::vector<std::string> reported;  // entries named as not used
  };
  // An entry of four characters or fewer ends the list. In "A.AVC, B.AV, B.AVC" the reading stops
  // at B.AV, so B.AVC is erased although it is named afterwards. If the very first entry is short,
  // nothing is saved and nothing may be erased. A refused entry such as *.AVC does not end the
  // list: B.AVC after it is still kept, and C.AVC still goes, which shows that the wildcard was
  // not expanded.
  const std::vector<Case> cases = {
      {"lines with CR LF", "A.AVC\r\nB.AVC\r\n", {"A.AVC", "B.AVC"}, Ends::Completed, {}},
      {"no final CR LF", "A.AVC\r\nB.AVC", {"A.AVC", "B.AVC"}, Ends::Completed, {}},
      {"an empty line ends the list", "A.AVC\r\nB.AVC\r\n\r\nC.AVC\r\n", {"A.AVC", "B.AVC"},
       Ends::Completed, {}},
      {"a four-character entry ends the list", "A.AVC\r\nB.AV\r\nB.AVC\r\n", {"A.AVC"},
       Ends::Completed, {}},
      {"comma-separated", "A.AVC, B.AVC\r\n", {"A.AVC", "B.AVC"}, Ends::Completed, {}},
      {"hostile entries", "A.AVC\r\n..\\X.AVC\r\nA.AVC >NUL\r\nC:\\AUTOEXEC.BAT\r\n*.AVC\r\n"
                          "CON.AVC\r\nB.AVC\r\n",
       {"A.AVC", "B.AVC"}, Ends::Completed,
       {"..\\X.AVC", "A.AVC >NUL", "C:\\AUTOEXEC.BAT", "*.AVC", "CON.AVC"}},
      {"first entry short: nothing saved", "AB\r\nA.AVC\r\n", {"A.AVC", "B.AVC", "C.AVC"},
       Ends::Skipped, {}},
      {"only a wildcard", "*.AVC\r\n", {"A.AVC", "B.AVC", "C.AVC"}, Ends::Skipped, {"*.AVC"}},
      {"listed files absent", "X1.AVC\r\nX2.AVC\r\n", {"A.AVC", "B.AVC", "C.AVC"},
       Ends::Skipped, {}},
      {"empty", "", {"A.AVC", "B.AVC", "C.AVC"}, Ends::Missing, {}},
      {"only blanks after the last line end", "A.AVC\r\n   ", {"A.AVC", "B.AVC", "C.AVC"},
       Ends::Missing, {}},
  };
  // One server does for the whole table, since each case overwrites XIR.SET. The scanner folder is
  // made anew for each case, because a run erases files in it.
  UpdateRig rig;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rig.serve("XIR.SET", c.list);
    auto fx = rig.folder();
    for (const char* n : {"A.AVC", "B.AVC", "C.AVC"}) putLocal(*fx, n, std::string("data of ") + n);
    // Targets of the hostile entries, one folder up and in the root of C:.
    spill(fx->driveC() / "X.AVC", "outside");
    // Different contents from anything in the scanner folder, so the checks below can tell whether
    // a refused entry was copied, overwritten or erased.
    spill(fx->driveC() / "AUTOEXEC.BAT", "@ECHO OFF\r\n");

    RunOutcome out = fx->run(Place::DataUpdate);
    ASSERT_TRUE(out.keysExhausted);
    for (const char* n : {"A.AVC", "B.AVC", "C.AVC"}) {
      bool listed = std::find(c.kept.begin(), c.kept.end(), n) != c.kept.end();
      // Checks both directions at once: a kept file must be there and any other of the three must
      // be gone.
      EXPECT_EQ(fx->exists(n), listed) << n;
      if (listed) {
        // The server offers none of these databases, so a kept file must come through the saving
        // and erasing with its own bytes.
        EXPECT_EQ(fx->read(n), std::string("data of ") + n);
      }
    }
    // A refused entry must not bring its target into the scanner folder either.
    EXPECT_FALSE(fx->exists("X.AVC"));
    EXPECT_FALSE(fx->exists("AUTOEXEC.BAT"));
    EXPECT_EQ(slurp(fx->driveC() / "X.AVC"), "outside");
    EXPECT_EQ(slurp(fx->driveC() / "AUTOEXEC.BAT"), "@ECHO OFF\r\n");
    EXPECT_FALSE(fx->exists("UPDATE$"));
    switch (c.ends) {
      case Ends::Completed:
        EXPECT_EQ(out.visited, std::vector<Place>{Place::DataUpdate});
        EXPECT_EQ(fx->row(10), kCompleted);
        EXPECT_FALSE(fs::exists(fx->driveC() / "TEMPA"));
        break;
      case Ends::Skipped:
        EXPECT_EQ(out.visited, std::vector<Place>{Place::DataUpdate});
        EXPECT_TRUE(GoldenScreen()
                        .rows(10, {kSkippedHousecleaning})
                        .colour(10, 8, {.fg = 12})
                        .rows(12, {"       XIR.SET named no database file here to keep"})
                        .partial(fx->screen()));
        // Skipping the erase must still clear away the saved copies, or the next update would take
        // them for leftovers.
        EXPECT_FALSE(fs::exists(fx->driveC() / "TEMPA"));
        break;
      case Ends::Missing:
        EXPECT_EQ(out.visited, (std::vector<Place>{Place::DataUpdate, Place::ListFileMissing}));
        EXPECT_TRUE(GoldenScreen()
                        .text(10, 28, "XIR.SET FILE MISSING")
                        .colour(10, 28, {.fg = 12})
                        .text(12, 28, "  Press any key")
                        .partial(fx->screen()));
        // Going to the handler also detaches it, unlike the completed update, which leaves it
        // attached.
        EXPECT_EQ(fx->state.handler, std::nullopt);
        break;
    }
    const std::string screen = fx->screenText();
    // A refused entry must appear on the screen exactly as the list spelled it, including blanks
    // and redirection signs.
    for (const std::string& entry : c.reported) EXPECT_NE(screen.find(entry), std::string::npos) << entry;
    if (!c.reported.empty()) {
      EXPECT_NE(screen.find("Not used from XIR.SET (not a plain DOS file name):"),
                std::string::npos);
    }
  }
}

// Lists and servers that once lost databases: nothing listed is lost, nothing is erased
// without its name on the screen, and case twins are refused.
TEST(DataUpdate, HostileListsLoseNothingSilently) {
  struct Case {
    const char* what;
    std::string list;
    // Names that differ in case are two files here, so this needs a host file system that tells
    // upper and lower case apart.
    std::vector<std::pair<std::string, std::string>> served;  // beside XIR.SET on the server
    std::vector<std::string> kept;                             // of A.AVC, B.AVC, C.AVC
    std::vector<std::string> shown;                            // rows that must be on the screen
  };
  // Full rows with their leading blanks. The names of the erased files are part of the text, so a
  // wrong count or a missing name fails the test.
  const std::string removedC = "       Removed 1 database file(s): C.AVC";
  const std::string early = "       The list in XIR.SET ended early, at an empty or short entry";
  // The byte-order mark is three bytes before the first name. If it were not dropped, that entry
  // would match no file and A.AVC would be erased as unlisted. The literal is split after the mark
  // because the A of A.AVC would otherwise be read as another digit of the hex escape. A short or
  // empty entry still cuts the list, so B.AVC and C.AVC go, but the screen names both and says
  // that the list ended early.
  const std::vector<Case> cases = {
      {"byte-order mark", "\xEF\xBB\xBF" "A.AVC\r\nB.AVC\r\n", {}, {"A.AVC", "B.AVC"},
       {kCompleted, removedC}},
      {"byte-order mark on a lone entry", "\xEF\xBB\xBF" "A.AVC", {}, {"A.AVC"},
       {kCompleted, "       Removed 2 database file(s): B.AVC, C.AVC"}},
      {"tab after an entry", "A.AVC\t\r\nB.AVC\t \r\n", {}, {"A.AVC", "B.AVC"},
       {kCompleted, removedC}},
      {"tabs and blanks around", " \tA.AVC \t, \tB.AVC\t\r\n", {}, {"A.AVC", "B.AVC"},
       {kCompleted, removedC}},
      {"short entry before listed ones", "A.AVC\r\nAB\r\nB.AVC\r\nC.AVC\r\n", {}, {"A.AVC"},
       {kCompleted, "       Removed 2 database file(s): B.AVC, C.AVC", early}},
      {"empty line before listed ones", "A.AVC\r\n\r\nB.AVC\r\n", {}, {"A.AVC"},
       {kCompleted, "       Removed 2 database file(s): B.AVC, C.AVC", early}},
      {"case twins on the server", "A.AVC\r\nB.AVC\r\nXIR1.AVC\r\n",
       {{"XIR1.AVC", "upper twin"}, {"xir1.avc", "lower twin"}},
       {"A.AVC", "B.AVC", "C.AVC"},
       {"       Update incomplete, folder housecleaning skipped: no file was erased",
        "       Names on the server that differ only in case: XIR1.AVC, xir1.avc"}},
  };
  UpdateRig rig;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rig.serve("XIR.SET", c.list);
    for (const auto& [name, bytes] : c.served) rig.serve(name, bytes);
    auto fx = rig.folder();
    for (const char* n : {"A.AVC", "B.AVC", "C.AVC"}) putLocal(*fx, n, std::string("data of ") + n);

    RunOutcome out = fx->run(Place::DataUpdate);
    ASSERT_TRUE(out.keysExhausted);
    for (const char* n : {"A.AVC", "B.AVC", "C.AVC"}) {
      bool kept = std::find(c.kept.begin(), c.kept.end(), n) != c.kept.end();
      EXPECT_EQ(fx->exists(n), kept) << n;
      if (kept) {
        EXPECT_EQ(fx->read(n), std::string("data of ") + n);
      }
    }
    // With two names for one DOS file there is no right one to take, so neither twin may arrive.
    for (const auto& served : c.served) EXPECT_FALSE(fx->exists(served.first)) << served.first;
    const std::string screen = fx->screenText();
    for (const std::string& row : c.shown)
      EXPECT_NE(screen.find(row + "\n"), std::string::npos) << row << "\n" << screen;
    // The opposite check: a list that was read to its end must not be reported as cut short.
    if (std::find(c.shown.begin(), c.shown.end(), early) == c.shown.end()) {
      EXPECT_EQ(screen.find(early), std::string::npos);
    }
    EXPECT_FALSE(fx->exists("SAVED$"));
    EXPECT_FALSE(fs::exists(fx->driveC() / "TEMPA"));
    // The server is shared by the cases, and a twin left there would stop the update of any case
    // added after this one.
    for (const auto& served : c.served) fs::remove(rig.updates / served.first);
  }
}

// What an interrupted update left in C:\TEMPA goes back before anything else, at the next
// update and at the next start; what cannot go back stops the update with its name.
TEST(DataUpdate, LeftoversOfAnInterruptedUpdateGoBackFirst) {
  struct Case {
    const char* what;
    Place start;
    bool savedList;        // SAVED$ names A.AVC with the SHA-256 of its copy
    std::string copyOfA;   // in C:\TEMPA
    std::string message;   // row 10
    bool restored;
  };
  // The damaged copy is "data of A.AV", 12 bytes instead of 13, so its hash cannot match the one
  // in SAVED$. Without SAVED$ there is no hash to compare, and the copy is taken as it is.
  const std::vector<Case> cases = {
      {"listed copy, at the update", Place::DataUpdate, true, "data of A.AVC",
       "AN INTERRUPTED UPDATE WAS FINISHED", true},
      {"listed copy, at the start", Place::StartUp, true, "data of A.AVC",
       "AN INTERRUPTED UPDATE WAS FINISHED", true},
      {"copy without a list", Place::DataUpdate, false, "data of A.AVC",
       "AN INTERRUPTED UPDATE WAS FINISHED", true},
      {"listed copy damaged", Place::DataUpdate, true, "data of A.AV",
       "AN INTERRUPTED UPDATE LEFT FILES THAT CANNOT BE PUT BACK", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No server answers at this address. The recovery must therefore finish and show its screen
    // before anything is fetched.
    auto fx = folderFor(deadAddress());
    fx->write("QEBDOS32.EXE", "scanner");
    putLocal(*fx, "XIR.SET", "A.AVC\r\nB.AVC\r\n");
    // B.AVC is present both here and in C:\TEMPA with the same bytes, while A.AVC exists only as a
    // copy. This is a folder caught halfway through, with one database missing.
    putLocal(*fx, "B.AVC", "data of B.AVC");
    putLocal(*fx, "C.AVC", "unlisted");
    spill(fx->driveC() / "TEMPA" / "A.AVC", c.copyOfA);
    spill(fx->driveC() / "TEMPA" / "B.AVC", "data of B.AVC");
    spill(fx->driveC() / "TEMPA" / "NOTES.TXT", "not a database");
    if (c.savedList) {
      // The hash is taken from the whole text, not from copyOfA, so the damaged case really
      // disagrees with its list. The first 64 characters of the output are the SHA-256 in hex; the
      // rest is the file name.
      const std::string wholeA = firstLine("printf 'data of A.AVC' | sha256sum").substr(0, 64);
      const std::string wholeB = firstLine("printf 'data of B.AVC' | sha256sum").substr(0, 64);
      // One line for each saved file: the name, a comma and the hash, ended by CR LF.
      fx->write("SAVED$", "A.AVC," + wholeA + "\r\nB.AVC," + wholeB + "\r\n");
    }
    RunOutcome out = fx->run(c.start);
    ASSERT_TRUE(out.keysExhausted);
    EXPECT_NE(fx->row(10).find(c.message), std::string::npos) << fx->screenText();
    EXPECT_EQ(fx->exists("A.AVC"), c.restored);
    if (c.restored) {
      EXPECT_EQ(fx->read("A.AVC"), "data of A.AVC");
      EXPECT_NE(fx->row(12).find("Put back from C:\\TEMPA: A.AVC"), std::string::npos)
          << fx->screenText();
    } else {
      EXPECT_NE(fx->row(13).find("A.AVC here: missing, in C:\\TEMPA: damaged"),
                std::string::npos)
          << fx->screenText();
      EXPECT_EQ(slurp(fx->driveC() / "TEMPA" / "A.AVC"), c.copyOfA);  // kept for another try
      EXPECT_TRUE(fx->exists("SAVED$"));
    }
    EXPECT_EQ(fx->read("B.AVC"), "data of B.AVC");
    EXPECT_EQ(fx->read("C.AVC"), "unlisted");  // nothing else done yet
    EXPECT_FALSE(fx->exists("NOTES.TXT"));      // only databases can have been erased
    // SAVED$ goes once its files are back. It stays after a failed recovery, since a later try
    // needs its hashes.
    EXPECT_EQ(fx->exists("SAVED$"), !c.restored && c.savedList);
    // C:\TEMPA is removed only when a list existed and its files went back. A restored copy
    // without a list gives "false or true", so the folder stays; a damaged copy gives "true", so
    // it stays as well.
    EXPECT_EQ(fs::exists(fx->driveC() / "TEMPA"), !c.restored || !c.savedList);
  }
}

// Erasing happens only if every listed file that is here has its copy. One missing copy calls off
// the whole step, so even the unlisted C.AVC survives.
TEST(DataUpdate, AListedFileWithoutItsCopyStopsTheErase) {
  UpdateRig rig;
  rig.serve("XIR.SET", "A.AVC\r\nB.AVC\r\n");
  auto fx = rig.folder();
  for (const char* n : {"A.AVC", "B.AVC", "C.AVC"}) putLocal(*fx, n, std::string("data of ") + n);
  // COPY passes over a hidden file, so B.AVC gets no copy in C:\TEMPA.
  ASSERT_TRUE(dos::setAttributes(fx->cwdHost() / "B.AVC", {.hidden = true}));
  // With the key the run reaches the menu, and yet no stamp may be written: a skipped
  // housecleaning does not count as a completed update.
  fx->keys.push("x");

  RunOutcome out = fx->run(Place::DataUpdate);
  ASSERT_TRUE(out.keysExhausted);
  EXPECT_EQ(out.visited, (std::vector<Place>{Place::DataUpdate, Place::MainMenu}));
  for (const char* n : {"A.AVC", "B.AVC", "C.AVC"}) EXPECT_EQ(fx->read(n), std::string("data of ") + n);
  EXPECT_FALSE(fs::exists(fx->driveC() / "TEMPA"));
  EXPECT_FALSE(fx->exists("UPDATE$"));
  EXPECT_EQ(fx->state.lastUpdate, "");
  // An empty lastUpdate shows as "None", in the column where the date would start.
  EXPECT_EQ(fx->text(20, 38, 4), "None");
}

TEST(DataUpdate, ScreenOfTheSkippedHousecleaningNamesTheMissingCopy) {
  // B.AVC is hidden, so COPY passes over it; with or without another file saved.
  for (const char* list : {"A.AVC\r\nB.AVC\r\n", "B.AVC\r\n"}) {
    SCOPED_TRACE(list);
    UpdateRig rig;
    rig.serve("XIR.SET", list);
    auto fx = rig.folder();
    for (const char* n : {"A.AVC", "B.AVC"}) putLocal(*fx, n, "x");
    ASSERT_TRUE(dos::setAttributes(fx->cwdHost() / "B.AVC", {.hidden = true}));
    RunOutcome out = fx->run(Place::DataUpdate);
    ASSERT_TRUE(out.keysExhausted);
    EXPECT_TRUE(GoldenScreen()
                    .rows(10, {kSkippedHousecleaning})
                    .rows(12, {"       The copy of B.AVC in C:\\TEMPA is missing or short"})
                    .rows(14, {"       .... press any key"})
                    .partial(fx->screen()));
  }
}

// A fetch that fails is a failed update: its own reason on the screen, nothing erased, and
// UPDATE$ and the menu's date as they were.
TEST(DataUpdate, FailedFetchIsShownAsAFailureAndChangesNothing) {
  TempRoot empty;  // a server without an updates folder: wget ends with 8
  fs::create_directories(empty.path() / "ftp");
  // The server runs and answers, but the folder asked for is not there. This gives a refusal by
  // the server, as against no connection at all in the other case.
  Server noFolder(Server::Kind::Ftp, empty.path() / "ftp");
  struct Case {
    const char* what;
    std::string host;
    std::string reason;  // part of the downloader's last line
    int status;
  };
  const std::vector<Case> cases = {
      {"server down", deadAddress(), "Connection refused", 4},
      {"no updates folder", noFolder.address(), "No such directory", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto fx = folderFor(c.host);
    putLocal(*fx, "XIR.SET", "A.AVC\r\n");
    putLocal(*fx, "A.AVC", "kept");
    putLocal(*fx, "C.AVC", "unlisted");
    fx->write("UPDATE$", "01-01-2020\r\n");
    // The state is set by hand to agree with UPDATE$, so the check on the menu can tell an
    // unchanged date from an empty one.
    fx->state.lastUpdate = "01-01-2020";
    RunOutcome out = fx->run(Place::DataUpdate);
    ASSERT_TRUE(out.keysExhausted);
    EXPECT_NE(fx->row(10).find("UPDATE FAILED - NO FILE WAS CHANGED OR ERASED"), std::string::npos)
        << fx->screenText();
    EXPECT_NE(fx->row(12).find(c.reason), std::string::npos) << fx->screenText();
    // The full stop closes the number, so "exit status 4." does not match a status such as 40.
    EXPECT_NE(fx->row(13).find("exit status " + std::to_string(c.status) + "."), std::string::npos)
        << fx->screenText();

    fx->keys.push("x");
    out = fx->run(Place::DataUpdate);
    EXPECT_EQ(out.visited, (std::vector<Place>{Place::DataUpdate, Place::MainMenu}));
    EXPECT_EQ(fx->read("A.AVC"), "kept");
    EXPECT_EQ(fx->read("C.AVC"), "unlisted");
    EXPECT_EQ(fx->read("XIR.SET"), "A.AVC\r\n");
    EXPECT_EQ(fx->read("UPDATE$"), "01-01-2020\r\n");
    EXPECT_EQ(fx->state.lastUpdate, "01-01-2020");
    EXPECT_EQ(fx->text(20, 25, 23), "Last update: 01-01-2020");
    // The full list of names also rules out half-fetched files, lock files and saved copies left
    // behind.
    EXPECT_EQ(names(fx->cwdHost()),
              (std::vector<std::string>{"A.AVC", "C.AVC", "UPDATE$", "WGET.EXE", "XIR.SET"}));
  }
}

TEST(DataUpdate, UnsetOrUnusableHostTouchesNothing) {
  // The second host would make a file called UPDATE$ if it reached a command line unchecked. The
  // third carries a path, and the last a port above 65535.
  for (const char* host : {"", "127.0.0.1 >UPDATE$", "host/path", "h:99999"}) {
    SCOPED_TRACE(host);
    auto fx = folderFor(host);
    putLocal(*fx, "XIR.SET", "A.AVC\r\n");
    putLocal(*fx, "C.AVC", "unlisted");
    RunOutcome out = fx->run(Place::DataUpdate);
    ASSERT_TRUE(out.keysExhausted);
    // An empty host is reported as not set, any other bad one as not valid.
    const std::string msg = *host ? "FENRU_UPDATE_HOST IS NOT A VALID HOST[:PORT]"
                                  : "FENRU_UPDATE_HOST IS NOT SET";
    EXPECT_NE(fx->row(10).find(msg), std::string::npos) << fx->screenText();
    // Both messages begin with F but differ in length, so the column is looked up. find counts
    // from 0 and cell from 1, hence the added one.
    EXPECT_EQ(fx->cell(10, static_cast<int>(fx->row(10).find('F')) + 1).fg, 12);
    EXPECT_NE(fx->screenText().find("Press any key"), std::string::npos);
    EXPECT_EQ(fx->read("C.AVC"), "unlisted");
    EXPECT_EQ(names(fx->cwdHost()), (std::vector<std::string>{"C.AVC", "WGET.EXE", "XIR.SET"}));
    EXPECT_FALSE(fs::exists(fx->driveC() / "TEMPA"));

    fx->keys.push("x");
    out = fx->run(Place::DataUpdate);
    EXPECT_EQ(out.visited, (std::vector<Place>{Place::DataUpdate, Place::MainMenu}));
  }
}

TEST(DataUpdate, UnwritableStampGoesToTheListFileHandler) {
  UpdateRig rig;
  rig.serve("XIR.SET", "A.AVC\r\n");
  auto fx = rig.folder();
  putLocal(*fx, "A.AVC", "a");
  fx->write("UPDATE$", "01-01-2020\r\n");
  // Without write permission the stamp cannot be replaced, although the update before it succeeds.
  fs::permissions(fx->cwdHost() / "UPDATE$", fs::perms::owner_read | fs::perms::group_read);
  fx->state.lastUpdate = "01-01-2020";
  fx->keys.push("x");
  RunOutcome out = fx->run(Place::DataUpdate);
  ASSERT_TRUE(out.keysExhausted);
  // The handler attached during the update takes the failed write, so the run ends on its screen
  // and not on the menu.
  EXPECT_EQ(out.visited, (std::vector<Place>{Place::DataUpdate, Place::ListFileMissing}));
  EXPECT_EQ(fx->read("UPDATE$"), "01-01-2020\r\n");
  // The date in the state must follow the file: it may change only once the stamp has been
  // written.
  EXPECT_EQ(fx->state.lastUpdate, "01-01-2020");
}

// A lock file as another FENRU holds it: its own open of the file, locked, with its words.
class OtherFenru {
 public:
  // A flock belongs to one opening of the file, not to the process. This second open therefore
  // shuts out the program under test even though both run in the same process. LOCK_NB makes a
  // lock that is already taken fail the test instead of hanging it.
  OtherFenru(const fs::path& file, const std::string& words) {
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile. A child that inherited it
    // would hold the lock beyond the close in the destructor.
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(::write(fd_, words.data(), words.size()), static_cast<ssize_t>(words.size()));
  }
  // Closing releases the lock but leaves the file and its words in place. The program must
  // therefore go by the lock, not by the file being there.
  ~OtherFenru() { ::close(fd_); }

 private:
  int fd_;
};

// Only one update, installation or disk set works on a folder, and one update on C:\TEMPA:
// the second is told so, and nothing of the folder changes.
TEST(DataUpdate, AnotherFenruAtWorkIsNamedAndNothingIsDone) {
  struct Case {
    const char* what;
    Place start;
    bool temp;           // the other one holds C:\TEMPA, not the folder
    std::string words;   // what it wrote of itself
    std::string message;
  };
  // The words in the folder's lock file choose the message: "update" and "emergency disk set" give
  // different first lines for the same start. The lock on C:\TEMPA has its own message and needs
  // no words.
  const std::vector<Case> cases = {
      {"updating here", Place::DataUpdate, false, "update\r\n",
       "ANOTHER FENRU IS UPDATING THIS FOLDER"},
      {"making the disk set here", Place::DataUpdate, false, "emergency disk set\r\n",
       "ANOTHER FENRU IS MAKING THE EMERGENCY DISK SET HERE"},
      {"updating elsewhere", Place::DataUpdate, true, "",
       "ANOTHER FENRU IS UPDATING: C:\\TEMPA IS IN USE"},
      {"updating, at the disk set", Place::EmergencyEntry, false, "update\r\n",
       "ANOTHER FENRU IS UPDATING THIS FOLDER"},
      {"installing, at the installation", Place::Installation, false, "installation\r\n",
       "ANOTHER FENRU IS INSTALLING THE SCANNER IN THIS FOLDER"},
  };
  UpdateRig rig;
  rig.serve("A.AVC", "server A, version 2");
  rig.serve("XIR.SET", "A.AVC\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto fx = rig.folder();
    fx->state.windowsVersion = 41;
    putLocal(*fx, "A.AVC", "old A");
    putLocal(*fx, "C.AVC", "unlisted");
    // Optional, so that the lock can be given up in the middle of the case while the folder lives
    // on.
    std::optional<OtherFenru> other;
    // Two separate locks: one in the scanner folder, and one in the root of C: for C:\TEMPA, which
    // folders on that drive share.
    other.emplace(c.temp ? fx->driveC() / ".fenru-tempa-lock" : fx->cwdHost() / ".fenru-lock",
                  c.words);
    fx->keys.push("x");
    RunOutcome out = fx->run(c.start);
    ASSERT_TRUE(out.keysExhausted);
    EXPECT_EQ(out.visited, (std::vector<Place>{c.start, Place::MainMenu}));
    EXPECT_EQ(fx->read("A.AVC"), "old A");
    EXPECT_EQ(fx->read("C.AVC"), "unlisted");
    // Neither the installation nor the disk set may have begun its work, and the update may not
    // have saved anything.
    EXPECT_FALSE(fx->exists("AUTOEXEC.BAT"));
    EXPECT_FALSE(fs::exists(fx->driveC() / "TEMPA"));

    // The same screen, before the key.
    out = fx->run(c.start);
    // Just the first case is compared as a whole screen; the others share its layout and are
    // checked by message, colour and closing lines.
    if (c.start == Place::DataUpdate && !c.temp && c.words == "update\r\n") {
      EXPECT_TRUE(GoldenScreen()
                      .rows(10, {"                     ANOTHER FENRU IS UPDATING THIS FOLDER",
                                 "",
                                 "         Only one update, installation or emergency disk set at a time",
                                 "                               may work in C:\\AV.",
                                 "                             Nothing was done here.",
                                 "             Try again once the other one is back at its main menu.",
                                 "",
                                 "                             Press any key"})
                      .colour(10, 22, {.fg = 12})
                      .colour(12, 10, {.fg = 7})
                      .colour(17, 30, {.fg = 11})
                      .whole(fx->screen()))
          << fx->screenText();
    }
    EXPECT_NE(fx->row(10).find(c.message), std::string::npos) << fx->screenText();
    EXPECT_EQ(fx->cell(10, static_cast<int>(fx->row(10).find('A')) + 1).fg, 12);
    EXPECT_NE(fx->screenText().find("Try again once the other one is back at its main menu."),
              std::string::npos)
        << fx->screenText();
    EXPECT_NE(fx->screenText().find("Press any key"), std::string::npos);

    // Once it is gone, the update runs.
    other.reset();
    // The installation and the disk set have other results, so the repeat is for the update alone.
    if (c.start != Place::DataUpdate) continue;
    out = fx->run(Place::DataUpdate);
    EXPECT_EQ(fx->row(10), kCompleted) << fx->screenText();
    EXPECT_EQ(fx->read("A.AVC"), "server A, version 2");
  }
}

// C:\TEMPA that the housecleaning must not empty and remove: the update stops before it
// fetches anything, and the screen says why and names it.
TEST(DataUpdate, TempaThatIsNotOursToRemoveStopsTheUpdate) {
  struct Case {
    const char* what;
    std::string cwd;
    std::string message;
    std::string named;  // on the screen
  };
  const std::vector<Case> cases = {
      {"a file of the user's", "C:\\AV", "C:\\TEMPA IS A FILE, NOT A FOLDER OF FENRU'S - NOT UPDATED",
       "C:\\TEMPA is a file of yours:"},
      {"a link", "C:\\AV", "C:\\TEMPA IS A LINK, NOT A FOLDER OF FENRU'S - NOT UPDATED",
       "C:\\TEMPA is a link:"},
      {"the folder is C:\\TEMPA", "C:\\TEMPA", "THIS FOLDER LIES IN C:\\TEMPA - NOT UPDATED",
       "C:\\TEMPA is at or below C:\\TEMPA,"},
      {"the folder lies below it", "C:\\TEMPA\\AV", "THIS FOLDER LIES IN C:\\TEMPA - NOT UPDATED",
       "C:\\TEMPA\\AV is at or below C:\\TEMPA,"},
      {"another folder's saved copies", "C:\\AV",
       "C:\\TEMPA HOLDS ANOTHER FOLDER'S SAVED DATABASES - NOT UPDATED",
       "An interrupted update of C:\\OTHER keeps them there."},
  };
  UpdateRig rig;
  rig.serve("XIR.SET", "A.AVC\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The options are built here instead of through folderFor, because the current folder must be
    // set before the fixture is made.
    testing::FixtureOptions o = scannerFolder({{"FENRU_UPDATE_HOST", rig.ftp->address()}});
    o.cwd = c.cwd;
    ProgramFixture fx(o);
    linkDownloader(fx);
    const fs::path temp = fx.driveC() / "TEMPA";
    // The name is turned into a std::string because comparing two char pointers would compare
    // addresses.
    if (c.what == std::string("a file of the user's")) spill(temp, "my notes");
    // The link leads to the scanner folder itself, so emptying C:\TEMPA through it would erase the
    // very databases being updated.
    if (c.what == std::string("a link")) fs::create_directory_symlink(fx.cwdHost(), temp);
    if (c.what == std::string("another folder's saved copies")) {
      // Three things together mark the copies as another folder's: its SAVED$, the copy in
      // C:\TEMPA and the folder's path in the lock file. Nobody holds the lock here, so this is an
      // interrupted update and not a running one.
      spill(fx.driveC() / "OTHER" / "SAVED$", "A.AVC,0\r\n");
      spill(temp / "A.AVC", "the other folder's A");
      spill(fx.driveC() / ".fenru-tempa-lock", (fx.driveC() / "OTHER").string() + "\n");
    }
    putLocal(fx, "A.AVC", "old A");
    putLocal(fx, "C.AVC", "unlisted");
    RunOutcome out = fx.run(Place::DataUpdate);
    ASSERT_TRUE(out.keysExhausted);
    EXPECT_NE(fx.row(10).find(c.message), std::string::npos) << fx.screenText();
    EXPECT_NE(fx.screenText().find(c.named), std::string::npos) << fx.screenText();
    EXPECT_NE(fx.screenText().find("Nothing was fetched or erased."), std::string::npos);
    EXPECT_EQ(fx.read("A.AVC"), "old A");
    EXPECT_EQ(fx.read("C.AVC"), "unlisted");
    // The server does offer XIR.SET, so its absence shows that the check came before the fetch.
    EXPECT_FALSE(fx.exists("XIR.SET"));
    if (c.what == std::string("a file of the user's")) EXPECT_EQ(slurp(temp), "my notes");
    if (c.what == std::string("another folder's saved copies"))
      EXPECT_EQ(slurp(temp / "A.AVC"), "the other folder's A");
  }
}

// To DOS the two spellings are one name, so erasing or copying by that name could hit the wrong
// file. The whole erase is skipped, and the unlisted RETIRED.AVC stays as well.
TEST(DataUpdate, DatabasesHereThatDifferOnlyInCaseAreNotErased) {
  UpdateRig rig;
  rig.serve("XIR.SET", "A.AVC\r\nXIR2.AVC\r\n");
  auto fx = rig.folder();
  putLocal(*fx, "A.AVC", "data of A");
  putLocal(*fx, "XIR2.AVC", "listed twin");
  putLocal(*fx, "xir2.avc", "the user's own twin");
  putLocal(*fx, "RETIRED.AVC", "unlisted");
  RunOutcome out = fx->run(Place::DataUpdate);
  ASSERT_TRUE(out.keysExhausted);
  EXPECT_TRUE(GoldenScreen()
                  .rows(10, {kSkippedHousecleaning})
                  .rows(12, {"       Names here that differ only in case: XIR2.AVC, xir2.avc"})
                  .partial(fx->screen()))
      << fx->screenText();
  EXPECT_EQ(fx->read("XIR2.AVC"), "listed twin");
  // Read by its host path, where upper and lower case tell the twins apart.
  EXPECT_EQ(slurp(fx->cwdHost() / "xir2.avc"), "the user's own twin");
  EXPECT_EQ(fx->read("RETIRED.AVC"), "unlisted");
  EXPECT_FALSE(fs::exists(fx->driveC() / "TEMPA"));
}

// Unlike a failed download, a missing downloader has no screen of its own. With no handler
// attached, the program ends with status 1 and leaves the name of the failure in the state.
TEST(DataUpdate, DownloaderGoneWithNoHandlerEndsWithTheReport) {
  auto fx = folderFor(deadAddress());
  fs::remove(fx->cwdHost() / "WGET.EXE");
  RunOutcome out = fx->run(Place::DataUpdate);
  ASSERT_TRUE(out.ended);
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(fx->state.failureName, "File not found");
}

}  // namespace
}  // namespace fenru
