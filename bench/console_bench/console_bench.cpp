// The console's costs: a main-menu-like redraw into the model, painting it to a pseudo-terminal
// (full and unchanged), and one child run in a pseudo-terminal beyond the child's own time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/painter.h"
#include "console/pty_runner.h"
#include "console/scripted_keys.h"
#include "console/terminal.h"

extern char** environ;

namespace {

using namespace fenru;

// Clear, a double frame of 194 single characters placed one by one, and the menu's texts.
void drawMenu(Console& con) {
  con.setColour(7, 0);
  con.clearScreen();
  con.setColour(15, 1);
  for (int c = 1; c <= 80; ++c) {
    con.moveCursor(1, c);
    con.printText(c == 1 ? "\xC9" : c == 80 ? "\xBB" : "\xCD");
    con.moveCursor(22, c);
    con.printText(c == 1 ? "\xC8" : c == 80 ? "\xBC" : "\xCD");
  }
  for (int r = 2; r <= 18; ++r) {
    con.moveCursor(r, 1);
    con.printText("\xBA");
    con.moveCursor(r, 80);
    con.printText("\xBA");
  }
  const char* lines[] = {"Scan", "Update the data files", "Emergency disk set", "Exit",
                         " Alt-Enter toggles full screen on/off"};
  int row = 6;
  for (const char* text : lines) {
    con.setColour(14, 0);
    con.moveCursor(row, 28);
    con.printText(text);
    row += 2;
  }
  con.moveCursor(20, 3);
  con.printText("Last update: ");
  con.printNumber(12);
}

// A pseudo-terminal whose other end is read away as a terminal emulator would.
struct PtyPair {
  PtyPair() {
    winsize ws{25, 80, 0, 0};
    openpty(&master, &slave, nullptr, nullptr, &ws);
    drain = std::thread([this] {
      char buf[65536];
      while (!stop) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 10) > 0 && read(master, buf, sizeof buf) <= 0) break;
      }
    });
  }
  ~PtyPair() {
    stop = true;
    drain.join();
    close(slave);
    close(master);
  }
  int master = -1, slave = -1;
  std::atomic<bool> stop{false};
  std::thread drain;
};

void BM_MenuRedrawIntoModel(benchmark::State& state) {
  ScriptedKeys keys;
  NullDisplay display;
  Console con(keys, display);
  for (auto _ : state) {
    drawMenu(con);
    benchmark::DoNotOptimize(con.screen().cells.data());
  }
}
BENCHMARK(BM_MenuRedrawIntoModel);

void BM_PaintFull(benchmark::State& state) {
  ScriptedKeys keys;
  NullDisplay display;
  Console con(keys, display);
  drawMenu(con);
  Painter painter;
  std::size_t bytes = 0;
  for (auto _ : state) {
    painter.invalidate();
    bytes = painter.paint(con.screen(), false).size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PaintFull);

// The whole path on a real pseudo-terminal: redraw the model, then present it through the
// terminal backend, fully (as after a resize) or unchanged (as a key loop does).
void BM_RedrawAndPresentToPty(benchmark::State& state) {
  const bool full = state.range(0) != 0;
  PtyPair pty;
  Terminal term(pty.slave, pty.slave);
  Console con(term, term);
  drawMenu(con);
  Painter probe;  // the same paints, to count their bytes
  const std::size_t bytes = full ? probe.paint(Screen{}, false).size() +
                                       probe.paint(con.screen(), false).size()
                                 : 0;
  term.present(con.screen(), false);
  for (auto _ : state) {
    drawMenu(con);
    if (full) term.present(Screen{}, false);  // the picture is all other: paints every cell
    term.present(con.screen(), false);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetLabel(full ? "full repaint" : "unchanged");
}
BENCHMARK(BM_RedrawAndPresentToPty)->Arg(1)->Arg(0);

const std::vector<std::string> kEchoArgv{"/bin/echo", "x"};
const std::vector<std::string> kEnv{"PATH=/usr/bin:/bin", "TERM=dumb"};

// The child's own time: the same program started (as cheaply as the system can) and reaped,
// without a pseudo-terminal.
void spawnEchoAlone() {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>("/bin/echo"), const_cast<char*>("x"), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, "/bin/echo", &fa, nullptr, argv, environ) == 0) {
    int st;
    waitpid(pid, &st, 0);
  }
  posix_spawn_file_actions_destroy(&fa);
}

void BM_SpawnEchoAlone(benchmark::State& state) {
  for (auto _ : state) spawnEchoAlone();
}
BENCHMARK(BM_SpawnEchoAlone)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_RunInPseudoTerminalEcho(benchmark::State& state) {
  ScriptedKeys keys;
  NullDisplay display;
  Console con(keys, display);
  for (auto _ : state) {
    con.moveCursor(1, 1);
    runInPseudoTerminal(con, kEchoArgv, kEnv, "/");
  }
}
BENCHMARK(BM_RunInPseudoTerminalEcho)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // The figure the aim is about: run time less the child's own, from interleaved runs
  // (medians, so a stray slow start does not decide it).
  using Clock = std::chrono::steady_clock;
  constexpr int kRuns = 301;
  ScriptedKeys keys;
  NullDisplay display;
  Console con(keys, display);
  auto timed = [](auto&& run) {
    const auto t0 = Clock::now();
    run();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  std::vector<double> withPty, alone;
  for (int i = 0; i < kRuns; ++i) {
    withPty.push_back(timed([&] { runInPseudoTerminal(con, kEchoArgv, kEnv, "/"); }));
    alone.push_back(timed(spawnEchoAlone));
  }
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  const double p = median(withPty), a = median(alone);
  std::printf("runInPseudoTerminal(/bin/echo x): median %.3f ms; the child alone %.3f ms; "
              "beyond the child %.3f ms\n", p, a, p - a);
  return 0;
}
