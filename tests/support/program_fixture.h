#pragma once

// In-process screen tests: a whole program (state, console, files, settings) over temporary
// drive folders, driven by scripted keys and read back from the screen model.
//
//   #include "support/program_fixture.h"         // link: fenru_test_support
//   using fenru::testing::ProgramFixture;
//
//   TEST(MainMenu, ShowsNoneWithoutUpdate) {
//     ProgramFixture fx;                           // C: = fresh temp folder, cwd = C:\ .
//     fx.write("WGET.EXE", "");                    // files in the current folder
//     fx.state.windowsVersion = 41;                // set state directly, or run StartUp
//     fx.keys.push("E");
//     fx.run(fenru::Place::MainMenu);              // until the program ends or keys run out
//     EXPECT_EQ(fx.row(20), " ... Last update: None");
//     EXPECT_EQ(fx.cell(20, 38).fg, 11);
//   }
//
// - Options pick extra drives (A:, Z:), the current folder (a DOS path such as "C:\AV",
//   created if missing) and extra environment entries. setEnv() changes one entry later and
//   rebuilds program() (earlier references to it and its pieces are then stale).
// - run(start) calls runProgram from `start` and returns how it stopped: ended (with the
//   exit status) or keysExhausted (the script ran out inside a key loop). visited lists the
//   places the driver entered, in order, start included.
// - runStep(p) runs a single place and returns its successor (no failure handling).
// - keys.pushChild(bytes) queues terminal bytes for the next child started by runCommand.
// - clock: a FakeClock; date() is "12-23-2026" unless set, clockSeconds() moves one PC clock
//   tick on every call, so settlePause ends at once.
// - The command runner gets selfDir = the build's bin folder, so fenru-command is found there.
// - The destructor restores the working folder and removes the temporary drives.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/scripted_keys.h"
#include "dos/environment.h"
#include "frame/clock.h"
#include "frame/places.h"
#include "frame/program.h"
#include "frame/program_state.h"
#include "outside/settings.h"

namespace fenru::testing {

namespace fs = std::filesystem;

class FakeClock : public Clock {
 public:
  static constexpr double kTick = 1.0 / 18.2065;
  double clockSeconds() override {
    now += kTick;
    if (now >= 86400.0) now = 0.0;  // midnight wraps like the real clock
    ++reads;
    return now;
  }
  std::string dateStamp() override { return date; }

  std::string date = "12-23-2026";
  double now = 12 * 3600.0;
  long reads = 0;
};

struct FixtureOptions {
  bool driveA = false;
  bool driveZ = false;
  std::string cwd = "C:\\";   // the current folder, as a DOS path on one of the drives
  std::vector<std::pair<std::string, std::string>> env;  // added after the drive entries
};

struct RunOutcome {
  bool ended = false;          // runProgram returned
  int status = -1;             // its exit status when ended
  bool keysExhausted = false;  // the key script ran out
  std::vector<Place> visited;  // every place the driver entered, in order
};

class ProgramFixture {
 public:
  explicit ProgramFixture(FixtureOptions options = {});
  ~ProgramFixture();
  ProgramFixture(const ProgramFixture&) = delete;
  ProgramFixture& operator=(const ProgramFixture&) = delete;

  // Host folders of the drives (empty path for a drive not made).
  fs::path driveC() const { return root_ / "C"; }
  fs::path driveA() const;
  fs::path driveZ() const;
  fs::path cwdHost() const { return cwdHost_; }

  // Files in the current folder (or a relative host path below it): write bytes as given,
  // read them back, test presence.
  void write(const std::string& name, std::string_view bytes);
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

  void setEnv(const std::string& name, const std::string& value);
  const Environment& env() const { return env_; }

  Program& program() { return *program_; }

  RunOutcome run(Place start);
  Place runStep(Place p) { return step(p, program()); }

  // The screen model.
  const Screen& screen() const { return console.screen(); }
  std::string row(int r) const;                     // trailing blanks cut
  std::string text(int r, int c, int len) const;    // exactly len characters
  Cell cell(int r, int c) const { return console.screen().at(r, c); }
  std::string screenText() const;                   // 25 rows, trailing blanks cut, '\n'-joined

  ProgramState state;
  ScriptedKeys keys;
  NullDisplay display;
  Console console{keys, display};
  FakeClock clock;
  Settings settings;

 private:
  void rebuild();

  fs::path root_;
  fs::path cwdHost_;
  fs::path savedCwd_;
  Environment env_;
  std::unique_ptr<Program> program_;
};

// The build's bin folder (fenru, fenru-command and the stand-in tools).
fs::path binDir();

}  // namespace fenru::testing
