#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "frame/program.h"

namespace fenru {

// The report, a page at a time, until Esc.
Place reportViewer(Program& prog);
// The viewer's failure handler.
Place reportViewerFailed(Program& prog);

// Where every stride-th item of the report starts, in bounded memory: when the marks would
// pass their limit, every other one goes and the stride doubles.
class ItemMarks {
 public:
  static constexpr std::size_t kMaxMarks = 4096;
  explicit ItemMarks(std::size_t maxMarks = kMaxMarks) : maxMarks_(maxMarks) {}

  void clear();
  // Item n (n items lie before it) starts at offset. Kept only when it is the next mark due,
  // so the marks always cover the report from its start without a gap.
  void note(long n, std::uint64_t offset);
  // The nearest known start at or before item n: its item number and offset.
  std::pair<long, std::uint64_t> atOrBefore(long n) const;
  long stride() const { return stride_; }
  std::size_t size() const { return offsets_.size(); }

 private:
  std::size_t maxMarks_;
  long stride_ = 1;
  std::vector<std::uint64_t> offsets_;  // offsets_[i]: start of item i * stride_
};

// The starts of the last few consecutive items read: the page and a stretch above it, so
// that one step up or down seeks straight to the new top item.
class StartWindow {
 public:
  static constexpr std::size_t kCapacity = 256 + 24;
  void clear() { starts_.clear(); }
  // Item n starts at offset: extends the run when n follows it, otherwise starts a new run.
  void note(long n, std::uint64_t offset);
  std::optional<std::uint64_t> at(long n) const;
  // The last known start at or before item n, if the window holds one.
  std::optional<std::pair<long, std::uint64_t>> atOrBefore(long n) const;

 private:
  long first_ = 0;
  std::deque<std::uint64_t> starts_;
};

// The viewer's state: the two numbers it shows by, and where items start in the report that
// was counted, so a page is read from its top item instead of from the start of the file.
struct ReportView {
  int scrollLimit = 0;  // topIndex of the last page: the one that ends with the last item
  int topIndex = 0;
  int shown = 0;        // items on the page last shown
  // false: every page counts and reads the report from its start, as a reader without offsets
  // would.
  bool seekToTop = true;

  std::optional<OpenFile::Version> version;  // of the report the offsets below belong to
  ItemMarks marks;
  StartWindow window;
};

// A page is rows 1-23. Each item takes the rows it wraps to, at least one; a page holds the
// items from its top that fit, and at least its top item, of which an item longer than the
// page shows its first 23 rows.
inline constexpr int kPageRows = 23;
int itemRows(std::size_t length);

// Counts the report's items into `view` (scrollLimit, topIndex 0). A failure is the caller's
// handler's business.
void countReport(Program& prog, ReportView& view);
// Rows 1-23 from topIndex on, and topIndex on the status row. A report that changed since it
// was counted is counted again first, and topIndex kept within its pages.
void showReportPage(Program& prog, ReportView& view);
// The topIndex of the page above the one shown: the most items above it that fit on a page.
int pageAbove(Program& prog, ReportView& view);

}  // namespace fenru
