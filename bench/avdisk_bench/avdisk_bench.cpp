// Building the AV disk set from a folder of 4 MB of databases: the time from the key A to the
// first disk prompt, and how much of it zipping and splitting take. Prints its figures.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/scripted_keys.h"
#include "dos/environment.h"
#include "emergency/av_disk_set.h"
#include "frame/clock.h"
#include "frame/program.h"
#include "outside/emergency_commands.h"
#include "outside/settings.h"
#include "../support/bench_program.h"

namespace {

namespace fs = std::filesystem;
using namespace fenru;
using namespace fenru::bench;

constexpr int kRuns = 5;
constexpr std::size_t kDatabaseBytes = 4 * 1024 * 1024;
constexpr int kDatabaseFiles = 16;

// The kit in a temporary C:, with drive A: beside it; the program runs over it.
struct Kit : BenchProgram {
  Kit() : BenchProgram("fenru-avbench") {
    c = root / "C";
    fs::create_directories(c / "KIT");
    fs::create_directory(root / "A");
    kit = c / "KIT";
    const fs::path bin(FENRU_BENCH_BIN_DIR);
    // Without its debug information, as a kit ships it; with it the set needs a fourth disk.
    std::string strip = "strip -o '" + (kit / "FENRU.EXE").string() + "' '" + (bin / "fenru").string() + "'";
    if (std::system(strip.c_str()) != 0) fs::copy_file(bin / "fenru", kit / "FENRU.EXE");
    fs::copy_file(bin / "carve", kit / "CARVE.EXE");
    fs::create_symlink("/usr/bin/zip", kit / "ZIP.EXE");
    writeFile(kit / "QEBDOS32.EXE", std::string(200 * 1024, 'Q'));
    writeFile(kit / "DEFDOS32.PRF", "[Profile]\r\n");
    // Signature data compresses about two to one, like real databases.
    std::mt19937 rng(7);
    std::string set;
    for (int i = 0; i < kDatabaseFiles; ++i) {
      std::string data(kDatabaseBytes / kDatabaseFiles, '\0');
      for (char& ch : data) ch = static_cast<char>('A' + (rng() & 15));
      std::string name = "BASE" + std::to_string(i) + ".AVC";
      writeFile(kit / name, data);
      set += name + "\r\n";
    }
    writeFile(kit / "XIR.SET", set);

    start(Environment::fromList({{"FENRU_DRIVE_C", c.string()},
                                 {"FENRU_DRIVE_A", (root / "A").string()},
                                 {"HOME", root.string()}}),
          kit, bin);
    state.scannerName = "QEBDOS32.EXE";
  }

  fs::path c, kit;
};

double timed(CommandRunner& commands, const std::string& line) {
  auto t = Steady::now();
  commands.runCommand(line);
  return secondsSince(t);
}

}  // namespace

int main() {
  Kit kit;
  Program& prog = kit.program();
  std::vector<double> total, zip, carve;
  bool reachedPrompt = true;
  for (int run = 0; run < kRuns; ++run) {
    // The whole screen up to its first key poll: the instruction screen's Enter/Esc wait.
    auto t = Steady::now();
    try {
      createAvDiskSet(prog);
      reachedPrompt = false;  // returned without asking: a failure screen took its key
    } catch (const KeysExhausted&) {
    }
    total.push_back(secondsSince(t));
    const std::string row5 = rowText(kit.console.screen(), 5);
    if (row5.find("REQUIRED FILES HAVE BEEN ZIPPED") == std::string::npos) reachedPrompt = false;

    // The two heavy commands again on their own, from the same starting point.
    kit.program().commands.runCommand(kEraseAvFiles);
    kit.program().commands.runCommand(kRenameToDormek);
    zip.push_back(timed(kit.program().commands, zipCommand(kit.state.scannerName)));
    kit.program().commands.runCommand(kRenameBack);
    carve.push_back(timed(kit.program().commands, std::string(kCarveSplit)));
  }

  const double t = median(total), z = median(zip), s = median(carve);
  std::uintmax_t zipBytes = fs::exists(kit.kit / "AV.ZIP") ? fs::file_size(kit.kit / "AV.ZIP") : 0;
  std::printf("AV disk set, key A to the first disk prompt (%d runs, median)\n", kRuns);
  std::printf("  databases          %8.2f MB in %d files\n", kDatabaseBytes / 1048576.0, kDatabaseFiles);
  std::printf("  AV.ZIP             %8.2f MB\n", zipBytes / 1048576.0);
  std::printf("  total              %8.3f s   (min %.3f s)\n", t,
              *std::min_element(total.begin(), total.end()));
  std::printf("  ZIP                %8.3f s   %5.1f %%\n", z, 100.0 * z / t);
  std::printf("  CARVE /S           %8.3f s   %5.1f %%\n", s, 100.0 * s / t);
  std::printf("  rest (ERASE, RENAME x2, settle pause, screens) %8.3f s   %5.1f %%\n", t - z - s,
              100.0 * (t - z - s) / t);
  if (!reachedPrompt) std::printf("  NOTE: the run did not reach the instruction screen\n");
  return reachedPrompt ? 0 : 1;
}
