// The first-time installation: the scanner from its archive, then the full set of databases.
#include <optional>
#include <string>
#include <vector>

#include "frame/program.h"
#include "outside/update_commands.h"
#include "update/notice.h"
#include "update/sha256.h"

namespace fenru {

namespace {

// Why the settings keep the installation from starting.
struct SettingProblem {
  std::string message;
  std::string detail;
};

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

void settle(Files& files, std::string_view line) {
  files.runCommand(std::string(line));
  files.settlePause();
}

}  // namespace

Place installation(Program& prog) {
  ProgramState& st = prog.state;
  Files& files = prog.files;
  Console& con = prog.console;
  const Settings& settings = prog.settings;

  // Nothing is fetched, erased or written unless every setting the steps need is usable.
  if (auto problem = settingProblem(settings)) {
    std::vector<std::string> details{"Nothing was installed."};
    if (!problem->detail.empty()) details.push_back(problem->detail);
    showNotice(prog, problem->message, details);
    return Place::ListFileMissing;
  }

  con.setColour(15, 0);
  con.clearScreen();
  con.setColour(11, 0);
  con.printLine("                         INSTALLING QEBDOS32");
  con.setColour(15, 0);
  // A leftover archive would make wget store the new one as qebdos32.rar.1 and leave the old
  // one to be checked and unpacked.
  const std::string archive(kInstallerArchive);
  if (files.stamp(archive)) files.runCommand(std::string(kEraseOldArchive));
  settle(files, installerFetchCommand(settings.installerHost));

  con.clearScreen();
  // The archive holds a program that runs here: it is unpacked only when it is the one the
  // checksum names.
  std::optional<std::string> digest;
  if (files.stamp(archive)) digest = sha256OfFile(files.hostPath(archive));
  if (!digest) {
    showNotice(prog, "THE SCANNER ARCHIVE WAS NOT DOWNLOADED",
               {"qebdos32.rar did not arrive; nothing was unpacked."});
    return Place::ListFileMissing;
  }
  if (!sameDigest(*digest, settings.installerSha256)) {
    showNotice(prog, "THE SCANNER ARCHIVE FAILS ITS CHECKSUM - NOT UNPACKED",
               {"Expected: " + settings.installerSha256,
                "Received: " + *digest});
    return Place::ListFileMissing;
  }
  settle(files, kUnpackInstaller);
  settle(files, kEraseProfiles);
  settle(files, kRenameProfile);

  con.clearScreen();
  con.setColour(11, 0);
  con.printLine("                     INSTALLING/UPDATING DATA FILES");
  con.setColour(15, 0);
  files.runCommand(installDataFetchCommand(settings.updateHost));

  files.attachHandler(Place::ListFileMissing);
  files.probeFile("XIR.SET");
  files.detachHandler();

  con.clearScreen();
  con.moveCursor(10, 1);
  con.setColour(14, 0);
  con.printLine("                   INSTALLATION AND UPDATING COMPLETED");
  con.setColour(11, 0);
  con.moveCursor(12, 1);
  con.printLine("                            Press any key");
  con.waitForAnyKey();

  st.lastUpdate = files.dateStamp();
  files.openForWriting("UPDATE$");
  files.writeLine(files.dateStamp());
  files.closeAllFiles();
  st.scannerName = "QEBDOS32.EXE";
  return Place::StartUpRest;
}

}  // namespace fenru
