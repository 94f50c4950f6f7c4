#include "scan/report_viewer.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <tuple>

#include "console/drawing.h"
#include "console/keys.h"
#include "outside/scan_command.h"

namespace fenru {

namespace {

// The next item, or nullopt where the data after the last item is only blanks: such a read
// fails, and once an item has been read it only means the report is over.
std::optional<std::string> readReportItem(OpenFile& file, long itemsRead) {
  try {
    return file.readItem();
  } catch (const Failure& f) {
    if (itemsRead == 0 || f.kind != FailureKind::kPastEnd) throw;
    return std::nullopt;
  }
}

// The status row; the number of the top item goes in at column 46 of it.
constexpr int kStatusRow = 25, kTopNumberCol = 46;
constexpr std::array<Text, 3> kStatus{{
    {kStatusRow, 1, "    REPORT.TXT", kLightCyan, kBlack, false},
    {0, 1, "            Arrow keys scroll", kYellow, kBlack, false},
    {0, 1, "             Esc key to exit", kLightRed, kBlack, false},
}};

}  // namespace

// ---- ItemMarks ------------------------------------------------------------------------------

void ItemMarks::clear() {
  stride_ = 1;
  offsets_.clear();
}

void ItemMarks::note(long n, std::uint64_t offset) {
  if (n != static_cast<long>(offsets_.size()) * stride_) return;
  if (offsets_.empty()) offsets_.reserve(maxMarks_ + 1);  // never more, however long the report
  offsets_.push_back(offset);
  if (offsets_.size() <= maxMarks_) return;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < offsets_.size(); i += 2) offsets_[kept++] = offsets_[i];
  offsets_.resize(kept);
  stride_ *= 2;
}

std::pair<long, std::uint64_t> ItemMarks::atOrBefore(long n) const {
  if (offsets_.empty() || n <= 0) return {0, 0};
  std::size_t i = std::min(static_cast<std::size_t>(n / stride_), offsets_.size() - 1);
  return {static_cast<long>(i) * stride_, offsets_[i]};
}

// ---- StartWindow ----------------------------------------------------------------------------

void StartWindow::note(long n, std::uint64_t offset) {
  const long end = first_ + static_cast<long>(starts_.size());
  if (!starts_.empty() && n >= first_ && n < end) return;  // known already
  if (starts_.empty() || n != end) {
    starts_.clear();
    first_ = n;
  }
  starts_.push_back(offset);
  if (starts_.size() > kCapacity) {
    starts_.pop_front();
    ++first_;
  }
}

std::optional<std::uint64_t> StartWindow::at(long n) const {
  if (starts_.empty() || n < first_ || n >= first_ + static_cast<long>(starts_.size()))
    return std::nullopt;
  return starts_[static_cast<std::size_t>(n - first_)];
}

std::optional<std::pair<long, std::uint64_t>> StartWindow::atOrBefore(long n) const {
  if (starts_.empty() || n < first_) return std::nullopt;
  long j = std::min(n, first_ + static_cast<long>(starts_.size()) - 1);
  return std::pair{j, starts_[static_cast<std::size_t>(j - first_)]};
}

// ---- the viewer -----------------------------------------------------------------------------

int itemRows(std::size_t length) {
  const std::size_t rows = (length + Screen::kCols - 1) / Screen::kCols;
  return rows == 0 ? 1 : rows > kPageRows ? kPageRows : static_cast<int>(rows);
}

namespace {

// The counting pass over the open file from its start: marks, and the last page's top.
void countOpenReport(OpenFile& file, ReportView& view) {
  file.seek(0);
  view.marks.clear();
  view.window.clear();
  // Every item is counted, the one that reaches the end of the file too. A page holds at most
  // kPageRows items, so the rows of that many last items decide where the last page starts.
  std::array<int, kPageRows> tail{};
  long count = 0;
  for (;;) {
    view.marks.note(count, file.tell());
    std::optional<std::string> item = readReportItem(file, count);
    if (!item) break;
    tail[static_cast<std::size_t>(count % kPageRows)] = itemRows(item->size());
    ++count;
    if (file.atEndOfFile()) break;
  }
  long fit = 0;
  for (int rows = 0; fit < count && fit < kPageRows; ++fit) {
    rows += tail[static_cast<std::size_t>((count - 1 - fit) % kPageRows)];
    if (fit > 0 && rows > kPageRows) break;
  }
  view.scrollLimit = static_cast<int>(count - fit);
}

// Opens the report. Unless the view's offsets belong to this very content it is counted
// afresh, and topIndex kept within its pages: a page never shows what a re-read would not.
void openCurrentReport(OpenFile& file, ReportView& view) {
  // The version before the open: a file put under the name in between shows as a change.
  const std::optional<OpenFile::Version> now = file.version(kReportFile);
  file.openForReading(kReportFile);
  if (!view.seekToTop || !now || view.version != now) {
    view.version = now;
    countOpenReport(file, view);
  }
  view.topIndex = std::clamp(view.topIndex, 0, view.scrollLimit);
}

// Puts the open file at the start of item n (n items before it) or of the nearest known item
// before it; returns that item's number.
long seekNear(OpenFile& file, ReportView& view, long n) {
  if (!view.seekToTop) {
    file.seek(0);
    return 0;
  }
  auto [from, offset] = view.marks.atOrBefore(n);
  if (auto near = view.window.atOrBefore(n); near && near->first > from)
    std::tie(from, offset) = *near;
  file.seek(offset);
  return from;
}

// Reads from item `itemNo` on until `n` items lie behind, noting where items start; false when
// the report ends first.
bool skipTo(OpenFile& file, ReportView& view, long itemNo, long n) {
  for (; itemNo < n; ++itemNo) {
    const std::uint64_t start = file.tell();
    view.marks.note(itemNo, start);
    if (itemNo >= view.topIndex - static_cast<long>(StartWindow::kCapacity))
      view.window.note(itemNo, start);
    if (!readReportItem(file, itemNo) || file.atEndOfFile()) return false;
  }
  return true;
}

}  // namespace

void countReport(Program& prog, ReportView& view) {
  OpenFile& file = prog.file;
  view.version.reset();
  view.topIndex = 0;
  openCurrentReport(file, view);
  file.closeAllFiles();
}

void showReportPage(Program& prog, ReportView& view) {
  Console& con = prog.console;
  OpenFile& file = prog.file;
  con.setColour(kWhite, kBlack);
  con.moveCursor(1, 1);
  const std::string blanks(Screen::kCols, ' ');
  for (int i = 0; i < kPageRows; ++i) con.printText(blanks);
  con.moveCursor(1, 1);

  openCurrentReport(file, view);
  const long top = view.topIndex;
  view.shown = 0;
  if (skipTo(file, view, seekNear(file, view, top), top)) {
    int rows = 0;
    for (long itemNo = top;; ++itemNo) {
      const std::uint64_t start = file.tell();
      view.marks.note(itemNo, start);
      view.window.note(itemNo, start);
      std::optional<std::string> item = readReportItem(file, itemNo);
      if (!item) break;
      const int need = itemRows(item->size());
      if (view.shown > 0 && rows + need > kPageRows) break;
      // Printed from column 1 and never past row 23, so nothing scrolls.
      const std::size_t room = static_cast<std::size_t>(kPageRows) * Screen::kCols;
      if (item->size() > room)
        con.printText(std::string_view(*item).substr(0, room));
      else
        con.printLine(*item);
      rows += need;
      ++view.shown;
      if (rows == kPageRows || file.atEndOfFile()) break;
    }
  }
  file.closeAllFiles();

  con.moveCursor(kStatusRow, kTopNumberCol);
  con.setColour(kLightMagenta, kBlack);
  con.printNumber(view.topIndex);
  con.printText("  ");
}

int pageAbove(Program& prog, ReportView& view) {
  OpenFile& file = prog.file;
  openCurrentReport(file, view);
  const long top = view.topIndex;
  const long from = std::max(0L, top - kPageRows);
  std::array<int, kPageRows> above{};  // rows of items from .. top - 1
  long itemNo = seekNear(file, view, from);
  bool whole = skipTo(file, view, itemNo, from);
  for (itemNo = from; whole && itemNo < top; ++itemNo) {
    std::optional<std::string> item = readReportItem(file, itemNo);
    if (!item) break;
    above[static_cast<std::size_t>(itemNo - from)] = itemRows(item->size());
    if (file.atEndOfFile()) break;
  }
  file.closeAllFiles();
  long to = top;
  for (int rows = 0; to > from; --to) {
    rows += above[static_cast<std::size_t>(to - 1 - from)];
    if (to < top && rows > kPageRows) break;
  }
  return static_cast<int>(to);
}

Place reportViewer(Program& prog) {
  Console& con = prog.console;
  OpenFile& file = prog.file;
  con.setColour(kBlack, kBlack);
  con.clearScreen();
  file.closeAllFiles();
  prog.handler.detachHandler();
  draw(con, kStatus);
  // Stays attached after Esc: later failures without a handler of their own come back here.
  prog.handler.attachHandler(Place::ReportViewerFailed);

  ReportView view;
  countReport(prog, view);
  showReportPage(prog, view);
  for (;;) {
    const std::string pressed = waitForKey(con);
    if (firstCode(pressed) == keycode::kEsc) return Place::MainMenu;
    // Only the last character counts for the arrows, so P and H page like them; the page keys
    // are extended keys only.
    const int shownTop = view.topIndex;
    int to = shownTop;
    if (lastCode(pressed) == scancode::kDown) {
      if (to < view.scrollLimit) ++to;
    } else if (lastCode(pressed) == scancode::kUp) {
      if (to > 0) --to;
    } else if (pressed == key::kPageDown) {
      to = std::min(view.scrollLimit, to + std::max(1, view.shown));
    } else if (pressed == key::kPageUp) {
      if (to > 0) to = pageAbove(prog, view);
    } else if (pressed == key::kEnd) {
      to = view.scrollLimit;
    } else if (pressed == key::kHome) {
      to = 0;
    }
    // Nothing moves, nothing is redrawn (unless looking above found the report changed).
    if (to == shownTop && view.topIndex == shownTop) continue;
    view.topIndex = to;
    showReportPage(prog, view);
  }
}

Place reportViewerFailed(Program& prog) {
  prog.file.closeAllFiles();
  prog.handler.detachHandler();
  return Place::MainMenu;
}

}  // namespace fenru
