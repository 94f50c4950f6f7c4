// The data update over 500 database files of which 10 changed on the server: the time from
// the key U to the completion screen, and the shares of the download and of the saving loop's
// COPY commands. Prints its figures.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/scripted_keys.h"
#include "dos/environment.h"
#include "frame/clock.h"
#include "frame/main_menu.h"
#include "frame/program.h"
#include "outside/settings.h"
#include "outside/update_commands.h"
#include "update/data_update.h"
#include "../support/bench_program.h"

namespace {

namespace fs = std::filesystem;
using namespace fenru;
using namespace fenru::bench;
using namespace std::chrono_literals;

constexpr int kRuns = 3;
constexpr int kDatabases = 500;
constexpr int kChanged = 10;
constexpr std::size_t kDatabaseBytes = 8 * 1024;

void age(const fs::path& p, std::chrono::seconds ago) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - ago);
}

std::string databaseName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "DB%03d.AVC", i);
  return name;
}

// Content of one database; a changed one differs in its bytes and in its size.
std::string databaseData(int i, bool changed) {
  return std::string(kDatabaseBytes + (changed ? 16 : 0), static_cast<char>('A' + i % 26));
}

// The update server (500 databases, the first 10 newer there) and the scanner folder.
struct Rig : BenchProgram {
  Rig() : BenchProgram("fenru-updbench") {
    fs::create_directories(root / "ftp" / "updates");
    fs::create_directories(root / "C" / "AV");
    folder = root / "C" / "AV";
    std::string list;
    for (int i = 0; i < kDatabases; ++i) {
      const fs::path p = root / "ftp" / "updates" / databaseName(i);
      writeFile(p, databaseData(i, i < kChanged));
      age(p, i < kChanged ? 3600s : 86400s);
      list += databaseName(i) + "\r\n";
    }
    writeFile(root / "ftp" / "updates" / "XIR.SET", list);
    writeFile(folder / "XIR.SET", list);
    fs::create_symlink("/usr/bin/wget", folder / "WGET.EXE");
    startServer();

    start(Environment::fromList({{"FENRU_DRIVE_C", (root / "C").string()},
                                 {"FENRU_UPDATE_HOST", host},
                                 {"TZ", "UTC"},
                                 {"HOME", root.string()}}),
          folder, fs::path(FENRU_BENCH_BIN_DIR));
  }
  // The server goes before the folders it serves are removed.
  ~Rig() {
    std::string stop = std::string("/usr/bin/python3 ") + FENRU_SERVERS_PY + " stop " + pid;
    if (std::system(stop.c_str()) != 0) std::fprintf(stderr, "could not stop server %s\n", pid.c_str());
  }

  void startServer() {
    std::string cmd = std::string("/usr/bin/python3 ") + FENRU_SERVERS_PY + " ftp '" +
                      (root / "ftp").string() + "' --log '" + (root / "ftp.log").string() + "'";
    std::FILE* p = popen(cmd.c_str(), "r");
    char line[256] = {};
    if (!p || !std::fgets(line, sizeof line, p)) std::abort();
    pclose(p);
    std::string s(line);
    host = s.substr(0, s.find(' '));
    pid = s.substr(s.find(' ') + 1);
    pid.erase(pid.find_last_not_of("\r\n") + 1);
  }

  // Every run starts from the same folder: all 500 here, the 10 changed ones older than the
  // server's, the rest newer and of the same size (not fetched).
  void reset() {
    for (int i = 0; i < kDatabases; ++i) {
      const fs::path p = folder / databaseName(i);
      if (i < kChanged || !fs::exists(p)) writeFile(p, databaseData(i, false));
      age(p, i < kChanged ? 7200s : 0s);
    }
    age(folder / "XIR.SET", 0s);
  }

  fs::path folder;
  std::string host, pid;
};

}  // namespace

int main() {
  Rig rig;
  Program& prog = rig.program();
  std::vector<double> total, wget, copies;
  bool completed = true, fetched = true;
  for (int run = 0; run < kRuns; ++run) {
    rig.reset();
    rig.keys.push("U");
    if (mainMenu(prog) != Place::DataUpdate) completed = false;
    auto t = Steady::now();  // the key U has just been taken
    try {
      dataUpdate(prog);
      completed = false;  // returned without waiting at the completion screen
    } catch (const KeysExhausted&) {
    }
    total.push_back(secondsSince(t));
    if (rowText(rig.console.screen(), 10).find("housecleaning completed") == std::string::npos)
      completed = false;
    for (int i = 0; i < kChanged; ++i)
      if (fs::file_size(rig.folder / databaseName(i)) != kDatabaseBytes + 16) fetched = false;

    // The download on its own, from the same starting point.
    rig.reset();
    t = Steady::now();
    rig.program().commands.runCommand(updateFetchCommand(rig.host));
    wget.push_back(secondsSince(t));

    // The saving loop's commands on their own: one COPY per listed file.
    rig.program().commands.runCommand(kRemoveTempFolder);
    rig.program().commands.runCommand(kMakeTempFolder);
    t = Steady::now();
    for (int i = 0; i < kDatabases; ++i) rig.program().commands.runCommand(saveCommand(databaseName(i)));
    copies.push_back(secondsSince(t));
    rig.program().commands.runCommand(kRemoveTempFolder);
  }

  const double t = median(total), w = median(wget), c = median(copies);
  std::printf("Data update, key U to the completion screen (%d runs, median)\n", kRuns);
  std::printf("  databases          %d files of %zu bytes, %d changed on the server\n", kDatabases,
              kDatabaseBytes, kChanged);
  std::printf("  total              %8.3f s   (min %.3f s)\n", t,
              *std::min_element(total.begin(), total.end()));
  std::printf("  wget -N            %8.3f s   %5.1f %%\n", w, 100.0 * w / t);
  std::printf("  COPY x %d         %8.3f s   %5.1f %%   (%.1f ms each)\n", kDatabases, c,
              100.0 * c / t, 1000.0 * c / kDatabases);
  std::printf("  rest (DELTREE x2, MD, ERASE, COPY back, screens) %8.3f s   %5.1f %%\n",
              t - w - c, 100.0 * (t - w - c) / t);
  if (!completed) std::printf("  NOTE: a run did not reach the completion screen\n");
  if (!fetched) std::printf("  NOTE: the changed databases were not all fetched\n");
  return completed && fetched ? 0 : 1;
}
