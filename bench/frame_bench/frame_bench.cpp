// Main-menu drawing into the model, its rendering to a pseudo-terminal, and one command run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "console/console.h"
#include "console/painter.h"
#include "console/scripted_keys.h"
#include "dos/environment.h"
#include "frame/clock.h"
#include "frame/main_menu.h"
#include "frame/program.h"
#include "outside/settings.h"
#include "../support/bench_program.h"

// Times the main menu and command running over a whole program in a temporary folder. Each case
// builds its own World before its loop, so that set-up stays out of the figures. The render case
// draws the menu once and then times only the painting and the trip through the pty. Two cases run
// ECHO x, one through runCommand and one by starting fenru-command directly, so their figures can
// be set against each other.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace fenru;

// A temporary C: that is also the current folder, with a whole program over it.
struct World : bench::BenchProgram {
  World() : BenchProgram("fenru-bench") {
    // start() must come before any use of program(), which has nothing to return until then. It
    // also makes root the working folder of the process.
    start(Environment::fromList({{"FENRU_DRIVE_C", root.string()}}), root,
          fs::path(FENRU_BENCH_BIN_DIR));
    state.downloaderMissing = 0;
    state.windowsVersion = 41;
    state.bootDir = "C:\\WINDOWS";
    state.lastUpdate = "12-23-2026";
  }
};

void BM_MainMenuDraw(benchmark::State& st) {
  World w;
  Program& prog = w.program();
  for (auto _ : st) {
    drawMainMenu(prog);
    benchmark::DoNotOptimize(w.console.screen());
  }
}
BENCHMARK(BM_MainMenuDraw)->Unit(benchmark::kMicrosecond);

// A full repaint of the menu: the painter's bytes written to a pty and read back out.
void BM_MainMenuRenderToPty(benchmark::State& st) {
  World w;
  Program& prog = w.program();
  drawMainMenu(prog);
  int master = -1, slave = -1;
  winsize ws{25, 80, 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
    st.SkipWithError("openpty failed");
    return;
  }
  // Non-blocking, so that the read loops below end when the pty is empty instead of waiting for
  // more bytes.
  fcntl(master, F_SETFL, O_NONBLOCK);
  Painter painter;
  char sink[8192];
  std::size_t bytes = 0;
  for (auto _ : st) {
    painter.invalidate();
    std::string out = painter.paint(w.console.screen(), false);
    bytes = out.size();
    // One thread plays both ends, so what a write took is read out before the next write. A short
    // write goes on from done.
    for (std::size_t done = 0; done < out.size();) {
      ssize_t n = ::write(slave, out.data() + done, out.size() - done);
      if (n > 0) done += static_cast<std::size_t>(n);
      while (::read(master, sink, sizeof sink) > 0) {
      }
    }
    while (::read(master, sink, sizeof sink) > 0) {
    }
  }
  st.counters["bytes"] = static_cast<double>(bytes);
  ::close(slave);
  ::close(master);
}
BENCHMARK(BM_MainMenuRenderToPty)->Unit(benchmark::kMicrosecond);

// One command through runCommand, and the interpreter alone for comparison.
void BM_RunCommandEcho(benchmark::State& st) {
  World w;
  for (auto _ : st) {
    // Each run's output starts at the top left again instead of moving further down the screen.
    w.console.moveCursor(1, 1);
    w.program().commands.runCommand("ECHO x");
  }
}
BENCHMARK(BM_RunCommandEcho)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_InterpreterAlone(benchmark::State& st) {
  World w;
  const std::string interp = std::string(FENRU_BENCH_BIN_DIR) + "/fenru-command";
  std::string env0 = "FENRU_DRIVE_C=" + w.root.string();
  char* argv[] = {const_cast<char*>(interp.c_str()), const_cast<char*>("/C"),
                  const_cast<char*>("ECHO x"), nullptr};
  char* envp[] = {env0.data(), const_cast<char*>("TERM=dumb"), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : st) {
    pid_t pid;
    if (posix_spawn(&pid, interp.c_str(), &fa, nullptr, argv, envp) != 0) {
      st.SkipWithError("fenru-command did not start");
      break;
    }
    int status;
    // Waiting inside the loop counts the child's whole life and leaves no zombie behind.
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&fa);
}
BENCHMARK(BM_InterpreterAlone)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// settlePause on the real clock: six PC clock ticks.
void BM_SettlePause(benchmark::State& st) {
  World w;
  for (auto _ : st) w.program().commands.settlePause();
}
// Fixed at five because each pause is a real wait: six ticks at about 18.2 a second take about
// 0.33 s, so the loop takes about 1.6 s.
BENCHMARK(BM_SettlePause)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
