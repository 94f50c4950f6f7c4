#include "scan/report_viewer.h"

#include <algorithm>
#include <string>

#include "outside/scan_command.h"

namespace fenru {

namespace {

constexpr const char* kPastEnd = "Input past end of file";

// The next item, or nullopt where the data after the last item is only blanks: such a read
// fails, and once an item has been read it only means the report is over.
std::optional<std::string> readReportItem(Files& files, long itemsRead) {
  try {
    return files.readItem();
  } catch (const Failure& f) {
    if (itemsRead == 0 || f.name != kPastEnd) throw;
    return std::nullopt;
  }
}

void drawStatusRow(Console& con) {
  con.moveCursor(25, 1);
  con.setColour(11, 0);
  con.printText("    REPORT.TXT");
  con.setColour(14, 0);
  con.printText("            Arrow keys scroll");
  con.setColour(12, 0);
  con.printText("             Esc key to exit");
}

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

void countReport(Program& prog, ReportView& view) {
  Files& files = prog.files;
  files.openForReading(kReportFile);
  view.stamp = files.stamp(kReportFile);
  view.marks.clear();
  view.window.clear();
  // Every item is counted, the one that reaches the end of the file too.
  long count = 0;
  for (;;) {
    view.marks.note(count, files.tell());
    if (!readReportItem(files, count)) break;
    ++count;
    if (files.atEndOfFile()) break;
  }
  view.scrollLimit = static_cast<int>(count) - kPageItems;
  files.closeAllFiles();
  view.topIndex = 0;
}

void showReportPage(Program& prog, ReportView& view) {
  Console& con = prog.console;
  Files& files = prog.files;
  con.setColour(15, 0);
  con.moveCursor(1, 1);
  const std::string blanks(Screen::kCols, ' ');
  for (int i = 0; i < kPageItems; ++i) con.printText(blanks);
  con.moveCursor(1, 1);

  files.openForReading(kReportFile);
  // Offsets are only trusted for the very report they were taken from; any change (or a
  // reader told not to seek) reads from the start and takes the offsets afresh.
  const std::optional<Files::Stamp> now = files.stamp(kReportFile);
  long itemNo = 0;
  if (view.seekToTop && now && view.stamp == now) {
    auto [from, offset] = view.marks.atOrBefore(view.topIndex);
    if (auto near = view.window.atOrBefore(view.topIndex); near && near->first > from)
      std::tie(from, offset) = *near;
    files.seek(offset);
    itemNo = from;
  } else {
    view.stamp = now;
    view.marks.clear();
    view.window.clear();
  }

  const long top = view.topIndex;
  int shown = 0;
  for (;;) {
    const std::uint64_t start = files.tell();
    view.marks.note(itemNo, start);
    if (itemNo >= top - static_cast<long>(StartWindow::kCapacity)) view.window.note(itemNo, start);
    std::optional<std::string> item = readReportItem(files, itemNo);
    if (!item) {
      if (view.topIndex > 0) --view.topIndex;
      break;
    }
    ++itemNo;
    if (itemNo > top) {
      con.printLine(*item);
      ++shown;
    }
    if (shown == kPageItems) break;
    if (files.atEndOfFile()) {
      if (view.topIndex > 0) --view.topIndex;  // only when the report has become shorter
      break;
    }
  }
  files.closeAllFiles();

  con.moveCursor(25, 46);
  con.setColour(13, 0);
  con.printNumber(view.topIndex);
  con.printText("  ");
}

Place reportViewer(Program& prog) {
  Console& con = prog.console;
  Files& files = prog.files;
  con.setColour(0, 0);
  con.clearScreen();
  files.closeAllFiles();
  files.detachHandler();
  drawStatusRow(con);
  // Stays attached after Esc: later failures without a handler of their own come back here.
  files.attachHandler(Place::ReportViewerFailed);

  ReportView view;
  countReport(prog, view);
  showReportPage(prog, view);
  for (;;) {
    std::string key;
    while ((key = con.readKey()).empty()) {
    }
    if (static_cast<unsigned char>(key.front()) == 27) return Place::MainMenu;
    // Only the last character counts, so P and H page like the arrows.
    const int last = static_cast<unsigned char>(key.back());
    if (last == 80 && view.topIndex < view.scrollLimit) {
      ++view.topIndex;
      showReportPage(prog, view);
    } else if (last == 72 && view.topIndex > 0) {
      --view.topIndex;
      showReportPage(prog, view);
    }
  }
}

Place reportViewerFailed(Program& prog) {
  prog.files.closeAllFiles();
  prog.files.detachHandler();
  return Place::MainMenu;
}

}  // namespace fenru
