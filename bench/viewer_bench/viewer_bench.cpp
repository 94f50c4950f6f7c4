// Report viewer: the cost of one step down at the top, in the middle and at the end of a
// 1,000,000-line report, and of the page keys End, Home, PgDn and PgUp, against reading every
// page from the start; and peak memory for a small and a large report. Prints its figures.
//
//   viewer_bench [lines]      (1000000 unless given)
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/scripted_keys.h"
#include "dos/environment.h"
#include "frame/clock.h"
#include "frame/program.h"
#include "outside/settings.h"
#include "scan/report_viewer.h"
#include "../support/bench_program.h"

namespace {

namespace fs = std::filesystem;
using namespace fenru;
using Clock_ = std::chrono::steady_clock;

// A temporary C: that is also the current folder, with a whole program over it.
struct World : bench::BenchProgram {
  World() : BenchProgram("fenru-viewer-bench") {
    start(Environment::fromList({{"FENRU_DRIVE_C", root.string()}}), root, root);
  }
  // Lines shaped like a scanner's report, written without holding them in memory.
  void writeReport(long lines) {
    std::ofstream out(root / "REPORT.TXT", std::ios::binary | std::ios::trunc);
    char line[96];
    for (long i = 1; i <= lines; ++i) {
      int n = std::snprintf(line, sizeof line, "C:\\DATA\\FOLDER%03ld\\FILE%07ld.EXE  OK\r\n",
                            i % 1000, i);
      out.write(line, n);
    }
  }
};

long peakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

double msSince(Clock_::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock_::now() - t0).count();
}

// Microseconds per step down from `top`, over `steps` steps (the first page shown untimed).
double perDown(World& w, ReportView& v, int top, int steps) {
  v.topIndex = top;
  showReportPage(w.program(), v);
  auto t0 = Clock_::now();
  for (int i = 0; i < steps && v.topIndex < v.scrollLimit; ++i) {
    ++v.topIndex;
    showReportPage(w.program(), v);
  }
  return msSince(t0) * 1000.0 / steps;
}

double perUp(World& w, ReportView& v, int top, int steps) {
  v.topIndex = top;
  showReportPage(w.program(), v);
  auto t0 = Clock_::now();
  for (int i = 0; i < steps && v.topIndex > 0; ++i) {
    --v.topIndex;
    showReportPage(w.program(), v);
  }
  return msSince(t0) * 1000.0 / steps;
}

// Milliseconds per page key, the median of `reps` presses of each, as the key loop does them.
struct PageKeys {
  double end, home, pgDn, pgUp;
};

PageKeys pageKeys(World& w, ReportView& v, int reps) {
  std::vector<double> end, home, pgDn, pgUp;
  auto timed = [&](std::vector<double>& into, auto&& press) {
    auto t0 = Clock_::now();
    press();
    showReportPage(w.program(), v);
    into.push_back(msSince(t0));
  };
  for (int rep = 0; rep < reps; ++rep) {
    v.topIndex = 0;
    showReportPage(w.program(), v);
    timed(end, [&] { v.topIndex = v.scrollLimit; });
    timed(home, [&] { v.topIndex = 0; });
    v.topIndex = v.scrollLimit / 2 + rep * 997;
    showReportPage(w.program(), v);
    timed(pgDn, [&] { v.topIndex = std::min(v.scrollLimit, v.topIndex + v.shown); });
    timed(pgUp, [&] { v.topIndex = pageAbove(w.program(), v); });
  }
  return {bench::median(end), bench::median(home), bench::median(pgDn), bench::median(pgUp)};
}

// One viewing session: count, then a walk down and up; returns the count time in ms.
double session(World& w, long lines, ReportView& v) {
  w.writeReport(lines);
  auto t0 = Clock_::now();
  countReport(w.program(), v);
  double ms = msSince(t0);
  perDown(w, v, 0, 200);
  perUp(w, v, v.scrollLimit / 2, 200);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const long lines = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000000;
  const int kSteps = 2000;
  World w;

  const long baseKb = peakRssKb();
  {
    ReportView small;
    session(w, 1000, small);
  }
  const long smallKb = peakRssKb();

  ReportView v;
  const double countMs = session(w, lines, v);
  const long largeKb = peakRssKb();
  const int limit = v.scrollLimit;
  const double top = perDown(w, v, 0, kSteps);
  const double middle = perDown(w, v, limit / 2, kSteps);
  const double end = perDown(w, v, limit - kSteps, kSteps);
  const double upMiddle = perUp(w, v, limit / 2, kSteps);
  auto t0 = Clock_::now();
  v.topIndex = limit / 2 + 12345;  // a jump: the nearest mark, then forward
  showReportPage(w.program(), v);
  const double jumpUs = msSince(t0) * 1000.0;

  const PageKeys keys = pageKeys(w, v, 21);

  ReportView full;
  full.seekToTop = false;
  countReport(w.program(), full);
  const double fullTop = perDown(w, full, 0, 50);
  const double fullMiddle = perDown(w, full, limit / 2, 3) ;
  const double fullEnd = perDown(w, full, limit - 3, 3);
  const PageKeys fullKeys = pageKeys(w, full, 3);

  std::printf("viewer_bench: REPORT.TXT of %ld lines (%.1f MB)\n", lines,
              static_cast<double>(fs::file_size(w.root / "REPORT.TXT")) / 1e6);
  std::printf("  counting pass                      %10.1f ms\n", countMs);
  std::printf("  marks kept                         %10zu (one every %ld items)\n", v.marks.size(),
              v.marks.stride());
  std::printf("  Down, seeking to the top item (us per step, %d steps)\n", kSteps);
  std::printf("    at the top                       %10.1f us\n", top);
  std::printf("    in the middle                    %10.1f us\n", middle);
  std::printf("    at the end                       %10.1f us\n", end);
  std::printf("  Up in the middle                   %10.1f us\n", upMiddle);
  std::printf("  jump to a far page                 %10.1f us\n", jumpUs);
  std::printf("  Down, reading from the start (the plain re-read)\n");
  std::printf("    at the top                       %10.1f us\n", fullTop);
  std::printf("    in the middle                    %10.1f us\n", fullMiddle);
  std::printf("    at the end                       %10.1f us\n", fullEnd);
  std::printf("  page keys, ms per key (median; seeking / reading from the start = ratio)\n");
  const std::pair<const char*, double PageKeys::*> named[] = {
      {"End from the top", &PageKeys::end}, {"Home from the end", &PageKeys::home},
      {"PgDn in the middle", &PageKeys::pgDn}, {"PgUp in the middle", &PageKeys::pgUp}};
  for (const auto& [name, field] : named)
    std::printf("    %-20s %10.3f ms / %10.1f ms = 1 : %.0f\n", name, keys.*field,
                fullKeys.*field, fullKeys.*field / keys.*field);
  std::printf("  peak RSS: start %ld KB, after a 1000-line report %ld KB, after %ld lines %ld KB\n",
              baseKb, smallKb, lines, largeKb);
  return 0;
}
