/*
 * Installs the scanner from a RAR archive on a local HTTP server, fetches its data from a local
 * FTP server, and checks which places the program goes through and what it leaves in the folder.
 * InstallRig builds the archive, works out its SHA-256 and starts both servers; the program folder
 * gets the two addresses and the expected checksum as environment settings. Tests then change a
 * setting or take a file away before the run. As in the update tests, a run stops at the first key
 * wait for which no key was queued.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/golden_screen.h"
#include "support/program_fixture.h"
#include "update_support.h"

namespace fenru {
namespace {

using namespace std::chrono_literals;
using testing::ProgramFixture;
using testing::RunOutcome;
using namespace update_test;

// The part after ftp/ and the ftp itself must match the path in the installer's fetch URL, since
// the server's root is the http folder.
const std::string kArchivePath = "ftp/pub/fileecho/other/xir/qebdos32.rar";

// The installer's HTTP server with a stored archive made by make-rar, and the update server.
struct InstallRig {
  // First member, so the servers declared below are destroyed before the folders they serve.
  TempRoot root;
  fs::path http = root.path() / "http", ftp = root.path() / "ftp";
  std::string sha256;
  std::unique_ptr<Server> httpServer, ftpServer;

  InstallRig() {
    fs::path parts = root.path() / "parts";
    spill(parts / "scanner", "scanner program");
    spill(parts / "profile", "profile from the archive");
    fs::create_directories((http / kArchivePath).parent_path());
    // make-rar takes pairs of source file and archive name. The single quotes keep the shell from
    // eating the backslash in SUB\QEB.FRP, which puts the profile in a folder inside the archive.
    std::string cmd = std::string("/usr/bin/python3 ") + FENRU_MAKE_RAR + " " +
                      quoted(http / kArchivePath) + " " + quoted(parts / "scanner") +
                      "=QEBDOS32.EXE " + quoted(parts / "profile") + "='SUB\\QEB.FRP'";
    // Throws because the fatal gtest assertions cannot be used in a constructor.
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make-rar failed");
    // Taken from the archive just built, so the checksum fits whatever bytes make-rar produced.
    // The first 64 characters of the output are the digest.
    sha256 = firstLine("sha256sum " + quoted(http / kArchivePath)).substr(0, 64);
    spill(ftp / "updates" / "A.AVC", "database A");
    spill(ftp / "updates" / "XIR.SET", "A.AVC\r\n");
    // An hour old, and so newer than the two-hour-old XIR.SET that the first test leaves in its
    // folder.
    for (const char* n : {"A.AVC", "XIR.SET"}) age(ftp / "updates" / n, -3600s);
    httpServer = std::make_unique<Server>(Server::Kind::Http, http);
    ftpServer = std::make_unique<Server>(Server::Kind::Ftp, ftp);
  }

  // Takes the checksum as an argument so a test can give a wrong, malformed or empty one; the
  // overload below passes the right one.
  std::unique_ptr<ProgramFixture> folder(std::string sha) {
    auto fx = std::make_unique<ProgramFixture>(scannerFolder({
        {"FENRU_INSTALLER_HOST", httpServer->address()},
        {"FENRU_UPDATE_HOST", ftpServer->address()},
        {"FENRU_INSTALLER_SHA256", sha},
    }));
    linkDownloader(*fx);
    return fx;
  }
  std::unique_ptr<ProgramFixture> folder() { return folder(sha256); }
};

TEST(Installation, FolderWithOnlyTheDownloaderInstallsAndStartUpGoesOn) {
  InstallRig rig;
  auto fx = rig.folder();
  // Leftovers of an earlier try: an archive, a stale list, profiles.
  fx->write("qebdos32.rar", "an old, broken archive");
  fx->write("XIR.SET", "OLD.AVC\r\n");
  // Must be older than the server's copy, or the stale list would count as current and stay.
  age(fx->cwdHost() / "XIR.SET", -7200s);
  fx->write("DEFDOS32.PRF", "old default profile");
  // Must be gone afterwards: the listing below has only DEFDOS32.PRF, which by then holds the
  // archive's QEB.FRP.
  fx->write("MINE.PRF", "another profile");
  // One key is enough: it answers the completion screen, and the run then stops on the main menu.
  fx->keys.push("x");

  RunOutcome out = fx->run(Place::StartUp);
  ASSERT_TRUE(out.keysExhausted);
  EXPECT_EQ(out.visited, (std::vector<Place>{Place::StartUp, Place::Installation,
                                             Place::StartUpRest, Place::MainMenu}));
  EXPECT_EQ(fx->read("qebdos32.rar"), slurp(rig.http / kArchivePath));  // kept, under its name
  EXPECT_EQ(fx->read("QEBDOS32.EXE"), "scanner program");
  EXPECT_EQ(fx->read("DEFDOS32.PRF"), "profile from the archive");
  EXPECT_EQ(fx->read("XIR.SET"), "A.AVC\r\n");
  EXPECT_EQ(fx->read("A.AVC"), "database A");
  EXPECT_EQ(fx->read("UPDATE$"), "12-23-2026\r\n");
  // The installer's wget command has no -N, so with the old archive still there the new one would
  // be saved as qebdos32.rar.1. The exact listing shows that this did not happen.
  EXPECT_EQ(names(fx->cwdHost()),
            (std::vector<std::string>{"A.AVC", "DEFDOS32.PRF", "QEBDOS32.EXE", "UPDATE$",
                                      "WGET.EXE", "XIR.SET", "qebdos32.rar"}));
  EXPECT_EQ(fx->state.scannerName, "QEBDOS32.EXE");
  EXPECT_EQ(fx->state.lastUpdate, "12-23-2026");
  EXPECT_EQ(fx->state.scanPath, "C:\\");
  EXPECT_EQ(fx->text(20, 25, 23), "Last update: 12-23-2026");
}

TEST(Installation, CompletionScreenWaitsForAKey) {
  InstallRig rig;
  auto fx = rig.folder();
  RunOutcome out = fx->run(Place::Installation);
  ASSERT_TRUE(out.keysExhausted);
  // The coloured cells are the first letters: 19 blanks put INSTALLATION at column 20, and 28 put
  // the prompt at column 29.
  EXPECT_TRUE(testing::GoldenScreen()
                  .rows(10, {"                   INSTALLATION AND UPDATING COMPLETED"})
                  .colour(10, 20, {.fg = 14})
                  .rows(12, {"                            Press any key"})
                  .colour(12, 29, {.fg = 11})
                  .partial(fx->screen()));
  // Stamp and scanner name are both set only after the key, so neither may have changed yet.
  EXPECT_FALSE(fx->exists("UPDATE$"));
  EXPECT_EQ(fx->state.scannerName, "NONE");
}

// Every way the installation cannot trust or reach the archive ends as its failure path
// does: a screen saying why, the XIR.SET-missing screen, then the main menu; nothing unpacked.
TEST(Installation, UnverifiedOrMissingArchiveIsNeverUnpacked) {
  struct Case {
    const char* what;
    std::string sha;          // "" = unset; "rig" = the right one
    bool serversUp;
    bool installerHostSet;
    std::string message;
  };
  // Sixty-four letters a have the form of a SHA-256, so that case fails only when compared with
  // the archive; "abc" is already refused for its form.
  const std::vector<Case> cases = {
      {"wrong checksum", std::string(64, 'a'), true, true,
       "THE SCANNER ARCHIVE FAILS ITS CHECKSUM - NOT UNPACKED"},
      {"checksum unset", "", true, true, "FENRU_INSTALLER_SHA256 IS NOT SET"},
      {"checksum malformed", "abc", true, true, "FENRU_INSTALLER_SHA256 IS NOT A SHA-256"},
      {"no connection", "rig", false, true, "THE SCANNER ARCHIVE WAS NOT DOWNLOADED"},
      {"installer host unset", "rig", true, false, "FENRU_INSTALLER_HOST IS NOT SET"},
  };
  InstallRig rig;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The real digest is known only once the rig is built, so the table holds the word "rig" in
    // its place.
    auto fx = rig.folder(c.sha == "rig" ? rig.sha256 : c.sha);
    if (!c.serversUp) {
      fx->setEnv("FENRU_INSTALLER_HOST", deadAddress());
      fx->setEnv("FENRU_UPDATE_HOST", deadAddress());
    }
    if (!c.installerHostSet) fx->setEnv("FENRU_INSTALLER_HOST", "");
    // Its survival shows that old profiles are left alone until the archive has passed its checks.
    fx->write("DEFDOS32.PRF", "old default profile");

    RunOutcome out = fx->run(Place::StartUp);  // stops on the first notice
    ASSERT_TRUE(out.keysExhausted);
    EXPECT_NE(fx->row(10).find(c.message), std::string::npos) << fx->screenText();
    EXPECT_NE(fx->screenText().find("Press any key"), std::string::npos);
    // Compared as a std::string, because two const char pointers would be compared by address.
    if (c.what == std::string("wrong checksum")) {
      EXPECT_NE(fx->screenText().find("Received: " + rig.sha256), std::string::npos);
    }

    // One key for the notice and one for the XIR.SET-missing screen; the run then stops on the
    // main menu.
    fx->keys.push("x");
    fx->keys.push("x");
    out = fx->run(Place::StartUp);
    ASSERT_TRUE(out.keysExhausted);
    EXPECT_EQ(out.visited, (std::vector<Place>{Place::StartUp, Place::Installation,
                                               Place::ListFileMissing, Place::MainMenu}));
    EXPECT_FALSE(fx->exists("QEBDOS32.EXE"));
    EXPECT_FALSE(fx->exists("QEB.FRP"));
    EXPECT_EQ(fx->read("DEFDOS32.PRF"), "old default profile");
    EXPECT_FALSE(fx->exists("UPDATE$"));
    EXPECT_FALSE(fx->exists("XIR.SET"));
    EXPECT_EQ(fx->state.scannerName, "NONE");
    EXPECT_EQ(fx->text(20, 38, 4), "None");
  }
}

TEST(Installation, ArchiveWithoutDataLeavesTheScannerForTheNextStart) {
  InstallRig rig;
  auto fx = rig.folder();
  // Only the data server is out of reach, so the archive is still fetched, verified and unpacked.
  fx->setEnv("FENRU_UPDATE_HOST", deadAddress());
  RunOutcome out = fx->run(Place::StartUp);  // the failed data fetch is named first
  ASSERT_TRUE(out.keysExhausted);
  EXPECT_NE(fx->row(10).find("THE DATA FILES WERE NOT DOWNLOADED"), std::string::npos)
      << fx->screenText();
  EXPECT_NE(fx->screenText().find("Connection refused"), std::string::npos) << fx->screenText();
  EXPECT_NE(fx->screenText().find("exit status 4."), std::string::npos) << fx->screenText();
  // With the scanner present the second start would pass over the installation, and the handler's
  // path would not be seen.
  fs::remove(fx->cwdHost() / "QEBDOS32.EXE");  // so the second start installs again
  fs::remove(fx->cwdHost() / "qebdos32.rar");
  fx->keys.push("x");
  out = fx->run(Place::StartUp);
  ASSERT_TRUE(out.keysExhausted);
  EXPECT_EQ(out.visited, (std::vector<Place>{Place::StartUp, Place::Installation,
                                             Place::ListFileMissing}));
  EXPECT_EQ(fx->text(10, 28, 20), "XIR.SET FILE MISSING");
  EXPECT_EQ(fx->read("QEBDOS32.EXE"), "scanner program");
  // The program is on disk, but its name is not taken over in this run, because the installation
  // did not complete.
  EXPECT_EQ(fx->state.scannerName, "NONE");
  EXPECT_FALSE(fx->exists("UPDATE$"));
}

}  // namespace
}  // namespace fenru
