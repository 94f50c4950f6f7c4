// The report viewer on arbitrary reports and key strokes: every page shown by seeking to its
// top item, and every page above found so, equals what a reader finds that counts and reads
// from the beginning of the file each time, also after the report was rewritten in place with
// the same size and its time put back.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "scan/report_viewer.h"
#include "support/program_fixture.h"

namespace {

using namespace fenru;

struct Page {
  std::vector<std::string> rows;
  int topIndex, shown;
  bool operator==(const Page&) const = default;
};

std::optional<Page> show(testing::ProgramFixture& fx, ReportView& view) {
  try {
    showReportPage(fx.program(), view);
  } catch (const Failure&) {
    fx.program().file.closeAllFiles();
    return std::nullopt;
  }
  Page p{{}, view.topIndex, view.shown};
  for (int r = 1; r <= kPageRows; ++r) p.rows.push_back(fx.row(r));
  return p;
}

std::string described(const std::optional<Page>& p) {
  if (!p) return "(failed)";
  std::string s = "top " + std::to_string(p->topIndex) + ", " + std::to_string(p->shown) + " items:";
  for (const auto& r : p->rows) s += " [" + fuzz::shown(r) + "]";
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16 * 1024) return -1;
  fuzz::Input in(data, size);
  // The report (repeated, for reports long enough to thin out the viewer's marks), the keys,
  // then the same-size rewrite.
  const std::size_t length = in.byte() | (std::size_t(in.byte()) << 8);
  const int repeat = 1 + in.byte() % 128;
  const std::string unit = in.take(length);
  const std::string keys = in.take(in.byte());
  const std::string rewrite = in.rest();
  std::string report;
  for (int i = 0; i < repeat; ++i) report += unit;

  testing::ProgramFixture fx;
  fx.write("REPORT.TXT", report);
  ReportView view;
  try {
    countReport(fx.program(), view);
  } catch (const Failure&) {
    return 0;  // the viewer's handler takes over: no page to compare
  }
  // A reader that counts and reads from the start every time, at the same place.
  auto reference = [&] {
    ReportView fresh;
    fresh.seekToTop = false;
    fresh.scrollLimit = view.scrollLimit;
    fresh.topIndex = view.topIndex;
    fresh.shown = view.shown;
    return fresh;
  };
  // The viewer's keys: Down, Up, PgDn, PgUp, End, Home, and a jump anywhere.
  auto step = [&](std::uint8_t k) {
    int to = view.topIndex;
    switch (k % 7) {
      case 0: if (to < view.scrollLimit) ++to; break;
      case 1: if (to > 0) --to; break;
      case 2: to = std::min(view.scrollLimit, to + std::max(1, view.shown)); break;
      case 3: {
        if (to == 0) break;
        ReportView fresh = reference();
        int above = 0, aboveFresh = 0;
        try {
          above = pageAbove(fx.program(), view);
          aboveFresh = pageAbove(fx.program(), fresh);
        } catch (const Failure&) {
          fx.program().file.closeAllFiles();
          return;
        }
        FUZZ_CHECK(above == aboveFresh, "page above " + std::to_string(above) + " by seeking, " +
                                            std::to_string(aboveFresh) + " from the start");
        to = above;
        break;
      }
      case 4: to = view.scrollLimit; break;
      case 5: to = 0; break;
      default: to = view.scrollLimit > 0 ? (k / 7 * 37) % (view.scrollLimit + 1) : 0; break;
    }
    view.topIndex = to;
    ReportView fresh = reference();
    const auto sought = show(fx, view);
    const auto read = show(fx, fresh);
    FUZZ_CHECK(sought == read, "by seeking " + described(sought) + "\n  from the start " +
                                   described(read) + "\n  report " + fuzz::shown(report.substr(0, 400)));
  };
  for (unsigned char k : keys) step(k);
  if (rewrite.empty()) return 0;

  // The same size, other bytes, the old time: the file a copy over it with times kept leaves.
  const fuzz::fs::path host = fx.cwdHost() / "REPORT.TXT";
  struct stat before {};
  ::stat(host.c_str(), &before);
  std::string other = report;
  for (std::size_t i = 0; i < other.size(); ++i) other[i] = rewrite[i % rewrite.size()];
  fx.write("REPORT.TXT", other);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ::utimensat(AT_FDCWD, host.c_str(), times, 0);
  report = other;
  for (unsigned char k : keys) step(k);
  return 0;
}
