// The first-time installation: the scanner from its archive, then the full set of databases.
#include "update/installation.h"

#include <optional>
#include <string>
#include <vector>

#include "console/drawing.h"
#include "frame/program.h"
#include "outside/update_commands.h"
#include "update/notice.h"
#include "update/list_entry.h"
#include "update/safe_update.h"
#include "update/sha256.h"

namespace fenru {

namespace {

constexpr std::string_view kInstallingScanner = "                         INSTALLING QEBDOS32";
constexpr std::string_view kInstallingData = "                     INSTALLING/UPDATING DATA FILES";

// Laid out from column 1: the blanks before each text are drawn in its colour.
const Notice kInstalled{.message = "                   INSTALLATION AND UPDATING COMPLETED",
                        .messageFg = kYellow,
                        .prompt = "                            Press any key",
                        .promptCol = 1,
                        .messageCol = 1};

// Why the settings keep the installation from starting.
struct SettingProblem {
  std::string message;
  // May be empty; the notice then leaves this row out.
  std::string detail;
};

// Gives the first problem only, or nullopt when all three settings are usable. Each one is tested
// for empty before its form is checked, so an unset setting is reported as unset and not as
// malformed.
std::optional<SettingProblem> settingProblem(const Settings& s) {
  if (s.installerHost.empty())
    return SettingProblem{"FENRU_INSTALLER_HOST IS NOT SET",
                          "Set it to the server of the scanner archive, host[:port]."};
  if (!validHost(s.installerHost, maxInstallerHostLength()))
    return SettingProblem{"FENRU_INSTALLER_HOST IS NOT A VALID HOST[:PORT]", ""};
  if (s.updateHost.empty())
    return SettingProblem{"FENRU_UPDATE_HOST IS NOT SET",
                          "Set it to the update server, host[:port]."};
  if (!validHost(s.updateHost, maxUpdateHostLength()))
    return SettingProblem{"FENRU_UPDATE_HOST IS NOT A VALID HOST[:PORT]", ""};
  if (s.installerSha256.empty())
    return SettingProblem{"FENRU_INSTALLER_SHA256 IS NOT SET",
                          "The archive is unpacked only when its SHA-256 is known."};
  if (!isSha256Text(s.installerSha256))
    return SettingProblem{"FENRU_INSTALLER_SHA256 IS NOT A SHA-256",
                          "It must be 64 hexadecimal digits."};
  return std::nullopt;
}

void settle(CommandRunner& commands, std::string_view line) {
  commands.runCommand(line);
  commands.settlePause();
}

}  // namespace

// The steps run in a fixed order: lock, settings, archive, checksum, unpacking, data files, probe
// of XIR.SET. Each step that fails shows its own notice and returns before the next one starts; a
// busy lock leads back to the main menu, the failed steps after it to ListFileMissing.
Place installation(Program& prog) {
  ProgramState& st = prog.state;
  OpenFile& file = prog.file;
  Console& con = prog.console;
  const Settings& settings = prog.settings;

  if (auto busy = prog.locks.take(file, WorkLocks::Activity::Installation, false)) {
    showBusy(con, *busy, currentDosFolder(prog.drives));
    return Place::MainMenu;
  }
  // Nothing is fetched, erased or written unless every setting the steps need is usable.
  if (auto problem = settingProblem(settings)) {
    std::vector<std::string> details{"Nothing was installed."};
    if (!problem->detail.empty()) details.push_back(problem->detail);
    showNotice(prog, problem->message, details);
    return Place::ListFileMissing;
  }

  beginCommandScreen(con, kInstallingScanner);
  showStopHint(con);
  // A leftover archive would make wget store the new one as qebdos32.rar.1 and leave the old
  // one to be checked and unpacked.
  const std::string archive(kInstallerArchive);
  if (file.stamp(archive)) prog.commands.runCommand(kEraseOldArchive);
  const CommandRunner::Outcome run =
      prog.commands.runStoppable(installerFetchCommand(settings.installerHost));
  const int fetched = run.status;
  prog.commands.settlePause();
  // Taken from the screen, so it must be read before clearScreen below wipes the downloader's last
  // line.
  const std::string reason = run.stoppedByEsc ? "The download was stopped by Esc."
                                              : lastScreenLine(con);

  con.clearScreen();
  // The archive holds a program that runs here: it is unpacked only when it is the one the
  // checksum names.
  std::optional<std::string> digest;
  // The digest stays empty when the archive is missing or cannot be read, and the test below
  // treats both like a failed download.
  if (file.stamp(archive)) digest = sha256OfFile(file.hostPath(archive));
  // Both halves are needed: a download that broke off can leave part of an archive that still has
  // a digest, and exit status 0 does not prove that a file is there. In the second case only the
  // first detail line is shown, as there is no failure status to report.
  if (fetched != 0 || !digest) {
    std::vector<std::string> details{"qebdos32.rar did not arrive whole; nothing was unpacked."};
    if (fetched != 0) {
      details.push_back(printableEntry(reason, 76));
      details.push_back("The downloader ended with exit status " + std::to_string(fetched) + ".");
    }
    showNotice(prog, "THE SCANNER ARCHIVE WAS NOT DOWNLOADED", details);
    return Place::ListFileMissing;
  }
  // settingProblem has already made sure that the expected value has the form of a SHA-256, so a
  // mismatch here concerns the archive and not a mistyped setting.
  if (!sameDigest(*digest, settings.installerSha256)) {
    showNotice(prog, "THE SCANNER ARCHIVE FAILS ITS CHECKSUM - NOT UNPACKED",
               {"Expected: " + settings.installerSha256,
                "Received: " + *digest});
    return Place::ListFileMissing;
  }
  settle(prog.commands, kUnpackInstaller);
  settle(prog.commands, kEraseProfiles);
  settle(prog.commands, kRenameProfile);

  beginCommandScreen(con, kInstallingData);
  showStopHint(con);
  // The files are fetched into a staging folder and renamed into this one only after the listing
  // shows that they all arrived whole, so a broken download leaves the databases here as they
  // were.
  FetchOutcome data = fetchIntoPlace(prog, installDataFetchCommand(settings.updateHost));
  // Twins are tested on their own: fetchIntoPlace leaves such names out and still places the
  // others, but here they end the installation.
  if (!data.ok() || !data.twins.empty()) {
    std::vector<std::string> details;
    if (!data.fetched()) {
      details = fetchFailureDetails(data);
    } else if (!data.placeError.empty()) {
      details = {printableEntry(data.placeError, 76)};
    } else {
      details = {"Names on the server that differ only in case: " + nameList(data.twins, 30)};
    }
    showNotice(prog, "THE DATA FILES WERE NOT DOWNLOADED", details);
    return Place::ListFileMissing;
  }

  // The handler is attached for the probe alone, so a failure to read XIR.SET leads to
  // ListFileMissing while later failures, such as one in writing UPDATE$, do not.
  prog.handler.attachHandler(Place::ListFileMissing);
  file.probeFile("XIR.SET");
  prog.handler.detachHandler();

  showNotice(con, kInstalled);

  // The update date is recorded last, so the returns above leave both it and UPDATE$ unchanged.
  st.lastUpdate = prog.clock.dateStamp();
  file.writeWhole("UPDATE$", {prog.clock.dateStamp()});
  st.scannerName = "QEBDOS32.EXE";
  return Place::StartUpRest;
}

}  // namespace fenru
