// The report viewer on arbitrary reports and key strokes: every page shown by seeking to its
// top item equals the page a reader shows that starts from the beginning of the file each
// time, also after the report was rewritten in place with the same size and its time put
// back.
#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "scan/report_viewer.h"
#include "support/program_fixture.h"

namespace {

using namespace fenru;

constexpr int kRows = 23;  // the page: rows 1-23

struct Page {
  std::vector<std::string> rows;
  int topIndex;
  bool operator==(const Page&) const = default;
};

std::optional<Page> show(testing::ProgramFixture& fx, ReportView& view) {
  try {
    showReportPage(fx.program(), view);
  } catch (const Failure&) {
    fx.files().closeAllFiles();
    return std::nullopt;
  }
  Page p{{}, view.topIndex};
  for (int r = 1; r <= kRows; ++r) p.rows.push_back(fx.row(r));
  return p;
}

std::string described(const std::optional<Page>& p) {
  if (!p) return "(failed)";
  std::string s = "top " + std::to_string(p->topIndex) + ":";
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
  auto step = [&](std::uint8_t k) {
    switch (k % 4) {
      case 0: if (view.topIndex < view.scrollLimit) ++view.topIndex; break;
      case 1: if (view.topIndex > 0) --view.topIndex; break;
      case 2: view.topIndex = view.scrollLimit > 0 ? (k / 4 * 37) % (view.scrollLimit + 1) : 0; break;
      default: view.topIndex = std::max(view.scrollLimit, 0); break;
    }
    ReportView fresh;
    fresh.seekToTop = false;
    fresh.scrollLimit = view.scrollLimit;
    fresh.topIndex = view.topIndex;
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
