#include "scan/report_viewer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "console/scripted_keys.h"
#include "support/golden_screen.h"
#include "support/program_fixture.h"
#include "support/standin.h"

namespace fenru {
namespace {

using testing::ProgramFixture;
namespace fs = std::filesystem;

std::string lines(int from, int to, const std::string& prefix = "Item ") {
  std::string s;
  for (int i = from; i <= to; ++i) s += prefix + std::to_string(i) + "\r\n";
  return s;
}

const std::string kDown = keys::kDown, kUp = keys::kUp;

std::vector<std::string> times(int n, const std::string& key) {
  return std::vector<std::string>(static_cast<std::size_t>(n), key);
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The viewer on this report with these keys, run until the keys are used up.
struct Viewer {
  explicit Viewer(const std::string& report, const std::vector<std::string>& keys = {},
                  bool write = true) {
    if (write) fx.write("REPORT.TXT", report);
    for (const auto& k : keys) fx.keys.push(k);
    out = fx.run(Place::ReportViewer);
  }
  std::string number() const { return fx.text(25, 46, 5); }
  std::vector<std::string> page() const {
    std::vector<std::string> rows;
    for (int r = 1; r <= 23; ++r) rows.push_back(fx.row(r));
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
  }
  ProgramFixture fx;
  testing::RunOutcome out;
};

std::vector<std::string> items(int from, int to) {
  std::vector<std::string> v;
  for (int i = from; i <= to; ++i) v.push_back("Item " + std::to_string(i));
  return v;
}

TEST(ReportViewer, DrawsTheStatusRowAndTheTopIndex) {
  Viewer v(lines(1, 3));
  ASSERT_TRUE(v.out.keysExhausted);
  testing::GoldenScreen want;
  want.rows(25, {"    REPORT.TXT            Arrow keys scroll   0         Esc key to exit"});
  struct Span {
    int from, to, fg;
  };
  for (Span s : {Span{1, 14, 11}, Span{15, 43, 14}, Span{44, 45, 12}, Span{46, 50, 13},
                 Span{51, 71, 12}})
    want.colours(25, s.from, s.to, {.fg = s.fg});
  want.colour(25, 72, {.fg = 0});  // cleared in 0 on 0
  want.colour(1, 1, {.fg = 15});
  want.rows(24, {""});
  EXPECT_TRUE(want.partial(v.fx.screen()));
}

TEST(ReportViewer, PagesThroughEveryItem) {
  struct Case {
    const char* what;
    std::string report;
    std::vector<std::string> keys;
    std::vector<std::string> page;
    std::string number;
  };
  const std::string long100(100, 'L');
  const std::vector<Case> cases = {
      {"fewer than 23, the last one shown", lines(1, 5), {kDown}, items(1, 5), " 0   "},
      {"no line end after the last", lines(1, 4) + "Item 5", {}, items(1, 5), " 0   "},
      {"exactly 23: nothing scrolls", lines(1, 23), {kDown, kDown}, items(1, 23), " 0   "},
      {"24: one step down", lines(1, 24), {kDown, kDown}, items(2, 24), " 1   "},
      {"30: seven steps reach the end", lines(1, 30), times(7, kDown), items(8, 30), " 7   "},
      {"30: an eighth step does nothing", lines(1, 30), times(8, kDown), items(8, 30), " 7   "},
      {"30: and back up to the top", lines(1, 30), times(7, kDown) + times(8, kUp), items(1, 23),
       " 0   "},
      {"10 to 9 leaves no stray digit", lines(1, 40), times(10, kDown) + times(1, kUp),
       items(10, 32), " 9   "},
      {"two digits", lines(1, 40), times(10, kDown), items(11, 33), " 10  "},
      {"P and H page like the arrows", lines(1, 30), {"P", "P", "P", "H"}, items(3, 25), " 2   "},
      {"p and h do not", lines(1, 30), {"p", "p", "h"}, items(1, 23), " 0   "},
      {"other extended keys do not", lines(1, 30),
       {keys::kF1, keys::kRight, std::string("\0R", 2), std::string("\0\x1b", 2)}, items(1, 23),
       " 0   "},
      {"letters with the page keys' codes do not page", lines(1, 60), {"Q", "O", "G", "I"},
       items(1, 23), " 0   "},
      {"PgDn, PgDn, PgUp", lines(1, 80), {keys::kPgDn, keys::kPgDn, keys::kPgUp},
       items(24, 46), " 23  "},
      {"End", lines(1, 60), {keys::kEnd}, items(38, 60), " 37  "},
      {"End then Home", lines(1, 60), {keys::kEnd, keys::kHome}, items(1, 23), " 0   "},
      {"PgDn stops at the last page", lines(1, 30), {keys::kPgDn, keys::kPgDn}, items(8, 30),
       " 7   "},
      {"a line with commas is several items", "a, b ,c\r\nd\r\n", {}, {"a", "b", "c", "d"},
       " 0   "},
      {"indented lines start in column 1", "   x\r\n\t  y\r\n", {}, {"x", "y"}, " 0   "},
      {"empty lines are items", "a\r\n\r\nb\r\n", {}, {"a", "", "b"}, " 0   "},
      {"a long item wraps", long100 + "\r\nnext\r\n", {},
       {std::string(80, 'L'), std::string(20, 'L'), "next"}, " 0   "},
      {"one item is shown", "only\r\n", {kDown, kUp}, {"only"}, " 0   "},
      {"blanks after the last line end", lines(1, 2) + "   ", {}, items(1, 2), " 0   "},
      {"blanks after the last line end, scrolled", lines(1, 25) + "  ", times(3, kDown),
       items(3, 25), " 2   "},
      {"nothing after a Ctrl-Z", lines(1, 3) + "\x1a" + lines(4, 6), {}, items(1, 3), " 0   "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Viewer v(c.report, c.keys);
    EXPECT_TRUE(v.out.keysExhausted);
    EXPECT_EQ(v.out.visited, std::vector<Place>{Place::ReportViewer});
    EXPECT_EQ(v.page(), c.page);
    EXPECT_EQ(v.number(), c.number);
  }
}

TEST(ReportViewer, KeysThatDoNothingDoNotRedraw) {
  const std::vector<std::string> idle = {"p", "h", "x", " ", keys::kEnter, keys::kF1,
                                         keys::kLeft, std::string("\0\x1b", 2)};
  for (const std::string& report : {lines(1, 23), lines(1, 30)}) {
    const long drawn = Viewer(report).fx.console.drawCount();
    for (const std::string& key : idle) {
      SCOPED_TRACE(::testing::PrintToString(key));
      Viewer v(report, {key});
      EXPECT_EQ(v.fx.console.drawCount(), drawn);
      EXPECT_TRUE(v.out.keysExhausted);  // an extended key never leaves, even one ending in 27
    }
    // Up at the top, and Down with no room to scroll.
    EXPECT_EQ(Viewer(report, {kUp}).fx.console.drawCount(), drawn);
  }
  EXPECT_EQ(Viewer(lines(1, 23), {kDown}).fx.console.drawCount(),
            Viewer(lines(1, 23)).fx.console.drawCount());
}

// ---- pages by rows, against a plain reference ------------------------------------------------

// What a page at `top` shows, worked out the plain way: every item cut into rows of 80, whole
// items from the top while they fit in 23 rows, the top item always (at most its first 23).
struct RefPage {
  std::vector<std::string> rows;  // trailing blanks and trailing empty rows cut, as page() gives
  int items = 0;                  // how many items it shows
};

RefPage referencePage(const std::vector<std::string>& all, int top) {
  RefPage page;
  for (std::size_t i = static_cast<std::size_t>(top); i < all.size(); ++i) {
    std::vector<std::string> own;
    std::size_t at = 0;
    do {
      own.push_back(all[i].substr(at, 80));
      at += 80;
    } while (at < all[i].size());
    if (page.items > 0 && page.rows.size() + own.size() > 23) break;
    if (own.size() > 23) own.resize(23);
    page.rows.insert(page.rows.end(), own.begin(), own.end());
    ++page.items;
  }
  for (auto& r : page.rows) r.erase(r.find_last_not_of(' ') + 1);
  while (!page.rows.empty() && page.rows.back().empty()) page.rows.pop_back();
  return page;
}

// The last page's top: the first top whose page shows the last item.
int referenceLimit(const std::vector<std::string>& all) {
  int top = 0;
  while (top + referencePage(all, top).items < static_cast<int>(all.size())) ++top;
  return top;
}

// The page above `top`: as many items above it as fit on a page, one at least.
int referencePageUp(const std::vector<std::string>& all, int top) {
  int to = top, rows = 0;
  while (to > 0) {
    const int need = std::min(23, std::max(1, static_cast<int>((all[to - 1].size() + 79) / 80)));
    if (to < top && rows + need > 23) break;
    rows += need;
    --to;
  }
  return to;
}

// topIndex as row 25 shows it from column 46: a blank, the digits, blanks to five columns.
std::string numberText(int n) {
  std::string s = " " + std::to_string(n);
  s.resize(5, ' ');
  return s;
}

std::string reportOf(const std::vector<std::string>& all) {
  std::string s;
  for (const auto& item : all) s += item + "\r\n";
  return s;
}

// Item i: its number, then its own letter up to the length asked for, so each row is telling.
std::string itemOfLength(int i, std::size_t length) {
  std::string s = std::to_string(i) + ":";
  s.resize(std::max(length, s.size()), static_cast<char>('a' + i % 26));
  return length == 0 ? "" : s;
}

struct PagedReport {
  const char* what;
  std::vector<std::string> items;
};

std::vector<PagedReport> pagedReports() {
  auto make = [](int n, auto lengthOf) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back(itemOfLength(i, lengthOf(i)));
    return v;
  };
  const std::size_t mixed[] = {0, 5, 80, 81, 160, 161, 1000, 1840, 1841, 3000, 12, 79};
  return {
      {"short lines", make(70, [](int) { return std::size_t{12}; })},
      {"long lines", make(45, [](int i) { return std::size_t(81 + i * 37 % 200); })},
      {"an item longer than 23 rows", make(40, [](int i) { return i == 17 ? 30 * 80 + 5u : 20u; })},
      {"the last item longer than 23 rows",
       make(30, [](int i) { return i == 29 ? 25 * 80u : 40u; })},
      {"mixed", make(60, [&](int i) { return mixed[i % std::size(mixed)]; })},
      {"all on one page", make(10, [](int i) { return std::size_t(i * 20); })},
      {"one item", make(1, [](int) { return std::size_t{90}; })},
  };
}

TEST(ReportPages, EveryReachablePageShowsWhatFitsInItsRows) {
  for (const PagedReport& r : pagedReports()) {
    SCOPED_TRACE(r.what);
    ProgramFixture fx;
    fx.write("REPORT.TXT", reportOf(r.items));
    fx.console.moveCursor(25, 1);
    fx.console.printText("status");
    ReportView v;
    countReport(fx.program(), v);
    const int limit = referenceLimit(r.items);
    ASSERT_EQ(v.scrollLimit, limit);
    for (int top = 0; top <= limit; ++top) {
      v.topIndex = top;
      showReportPage(fx.program(), v);
      const RefPage want = referencePage(r.items, top);
      std::vector<std::string> got;
      for (int row = 1; row <= 23; ++row) got.push_back(fx.row(row));
      while (!got.empty() && got.back().empty()) got.pop_back();
      ASSERT_EQ(got, want.rows) << "top " << top;
      ASSERT_EQ(v.topIndex, top);
      ASSERT_EQ(v.shown, want.items) << "top " << top;
      ASSERT_EQ(fx.row(24), "") << "top " << top;  // nothing scrolled
      ASSERT_EQ(fx.text(25, 1, 6), "status");
      ASSERT_EQ(v.topIndex == 0 ? 0 : pageAbove(fx.program(), v), referencePageUp(r.items, top));
    }
  }
}

TEST(ReportViewer, PageKeysWalkThePagesTheReferenceDoes) {
  for (const PagedReport& r : pagedReports()) {
    SCOPED_TRACE(r.what);
    const int limit = referenceLimit(r.items);
    auto check = [&](const std::vector<std::string>& keys, int top) {
      Viewer v(reportOf(r.items), keys);
      EXPECT_EQ(v.page(), referencePage(r.items, top).rows) << "after " << keys.size() << " keys";
      EXPECT_EQ(v.number(), numberText(top));
    };
    std::vector<std::string> keys;
    int top = 0;
    for (;;) {  // PgDn to the last page and once more
      const int next = std::min(limit, top + referencePage(r.items, top).items);
      keys.push_back(keys::kPgDn);
      check(keys, next);
      if (next == top) break;
      top = next;
    }
    EXPECT_EQ(top, limit);
    for (;;) {  // and PgUp back to the top
      const int next = top == 0 ? 0 : referencePageUp(r.items, top);
      keys.push_back(keys::kPgUp);
      check(keys, next);
      if (next == top) break;
      top = next;
    }
    check({keys::kEnd}, limit);
    check({keys::kEnd, kUp}, std::max(0, limit - 1));
    check({keys::kEnd, kDown, keys::kHome}, 0);
    check(times(limit + 2, kDown), limit);
  }
}

TEST(ReportPages, AfterTheReportShrinksThePageAndTheCounterAgree) {
  const std::vector<std::string> before = pagedReports()[0].items;  // 70 short lines
  const std::vector<std::vector<std::string>> afters = {
      {before.begin(), before.begin() + 40}, {before.begin(), before.begin() + 3}};
  for (const auto& after : afters) {
    for (int top : {46, 20, 0}) {
      SCOPED_TRACE(std::to_string(after.size()) + " items, top " + std::to_string(top));
      ProgramFixture fx;
      fx.write("REPORT.TXT", reportOf(before));
      ReportView v;
      countReport(fx.program(), v);
      v.topIndex = top;
      showReportPage(fx.program(), v);
      fx.write("REPORT.TXT", reportOf(after));
      ++v.topIndex;  // a step down, on a report that is shorter now
      showReportPage(fx.program(), v);
      const int limit = referenceLimit(after);
      EXPECT_EQ(v.scrollLimit, limit);
      EXPECT_EQ(v.topIndex, std::min(top + 1, limit));
      EXPECT_EQ(fx.text(25, 46, 5), numberText(v.topIndex));
      std::vector<std::string> got;
      for (int row = 1; row <= 23; ++row) got.push_back(fx.row(row));
      while (!got.empty() && got.back().empty()) got.pop_back();
      EXPECT_EQ(got, referencePage(after, v.topIndex).rows);
    }
  }
}

TEST(ReportViewer, AnAbsentOrEmptyReportShowsTheMenuAtOnce) {
  struct Case {
    const char* what;
    std::optional<std::string> report;
  };
  for (const Case& c : {Case{"absent", std::nullopt}, Case{"empty", ""}, Case{"blanks", "   "},
                        Case{"only a Ctrl-Z", "\x1a" "text\r\n"}}) {
    SCOPED_TRACE(c.what);
    Viewer v(c.report.value_or(""), {}, c.report.has_value());
    const std::vector<Place> path = {Place::ReportViewer, Place::ReportViewerFailed,
                                     Place::MainMenu};
    EXPECT_EQ(v.out.visited, path);
    EXPECT_FALSE(v.fx.state.handler);
    EXPECT_EQ(v.fx.screenText().find("REPORT.TXT"), std::string::npos);  // the menu drew over it
  }
}

TEST(ReportViewer, EscLeavesItsHandlerForLaterFailures) {
  ProgramFixture fx;
  fx.write("REPORT.TXT", lines(1, 30));
  fx.state.scannerName = "XIRDOS32.EXE";
  fx.state.handler = Place::ListFileMissing;  // replaced on entry
  // Esc, then from the menu a scan whose command line is too long.
  std::vector<std::string> keys = {kDown, keys::kEsc, "S", "P"};
  for (char ch : "C:\\" + std::string(91, 'P')) keys.emplace_back(1, ch);
  keys.push_back(keys::kEnter);
  keys.push_back("S");
  for (const auto& k : keys) fx.keys.push(k);
  testing::RunOutcome out = fx.run(Place::ReportViewer);
  const std::vector<Place> path = {Place::ReportViewer, Place::MainMenu, Place::ScanOptions,
                                   Place::ScanLaunch, Place::ReportViewerFailed,
                                   Place::MainMenu};
  EXPECT_EQ(out.visited, path);
  EXPECT_TRUE(out.keysExhausted);
  EXPECT_FALSE(fx.state.handler);
}

TEST(ReportViewer, KeysTypedDuringTheScanAreItsFirstKeys) {
  ProgramFixture fx;
  testing::writeStandIn(fx.driveC() / "COMMAND.COM", {.report = lines(1, 30), .sleep = "0.2"});
  fx.state.scannerName = "XIRDOS32.EXE";
  fx.keys.pushChild("\x1b[B");
  fx.keys.pushChild("\x1b[6~");
  testing::RunOutcome out = fx.run(Place::ScanLaunch);
  EXPECT_TRUE(out.keysExhausted);
  EXPECT_EQ(out.visited, (std::vector<Place>{Place::ScanLaunch, Place::ReportViewer}));
  Viewer shown(lines(1, 30), {kDown, keys::kPgDn});
  EXPECT_EQ(shown.page(), items(8, 30));  // Down, then PgDn to the last page
  EXPECT_EQ(toText(fx.screen()), toText(shown.fx.screen()));
}

TEST(ReportViewer, EscKeepsTheHandlerAttached) {
  Viewer v(lines(1, 3), {keys::kEsc});
  EXPECT_EQ(v.out.visited, (std::vector<Place>{Place::ReportViewer, Place::MainMenu}));
  EXPECT_EQ(v.fx.state.handler, Place::ReportViewerFailed);
}

// ---- pages read from remembered offsets against pages read from the start ----------------------

// Two views of one report: one seeks to its top item, the other reads from the start. Each
// page is drawn on the same starting screen, so any difference is the reader's.
class TwoReaders {
 public:
  explicit TwoReaders(ProgramFixture& fx, std::size_t maxMarks) : fx_(fx) {
    seek_.marks = ItemMarks(maxMarks);
    full_.seekToTop = false;
    countReport(fx_.program(), seek_);
    countReport(fx_.program(), full_);
  }
  int scrollLimit() const { return full_.scrollLimit; }
  int top() const { return full_.topIndex; }

  // Shows the page at `top` in both views and compares the screens.
  void show(int top) {
    Screen seekScreen = page(seek_, top);
    Screen fullScreen = page(full_, top);
    ASSERT_EQ(seek_.topIndex, full_.topIndex);
    ASSERT_EQ(seekScreen, fullScreen) << "top " << top << "\n" << toText(fullScreen);
  }

 private:
  Screen page(ReportView& v, int top) {
    fx_.console.setColour(7, 0);
    fx_.console.clearScreen();
    v.topIndex = top;
    showReportPage(fx_.program(), v);
    return fx_.screen();
  }
  ProgramFixture& fx_;
  ReportView seek_, full_;
};

// Items of every shape readItem knows, on lines of every kind.
std::string mixedReport(int n, unsigned seed) {
  std::mt19937 rng(seed);
  const std::vector<std::string> shapes = {
      "plain @", "  indented @  ", "a,b,@", "\"quoted, @\"", "\"two\r\nlines @\"", "",
      "tab\t@", std::string(130, 'w') + "@", "lf\nonly @", std::string("nul\0@", 5)};
  std::string s;
  for (int i = 0; i < n; ++i) {
    std::string item = shapes[rng() % shapes.size()];
    if (auto at = item.find('@'); at != std::string::npos) item.replace(at, 1, std::to_string(i));
    s += item + (rng() % 7 ? "\r\n" : ",");
  }
  return s;
}

TEST(ReportPages, SeekingShowsWhatReadingFromTheStartShows) {
  ProgramFixture fx;
  fx.write("REPORT.TXT", mixedReport(310, 7) + "   ");
  TwoReaders r(fx, 16);  // few marks: they thin out many times while counting
  ASSERT_GT(r.scrollLimit(), static_cast<int>(StartWindow::kCapacity) + 50);
  // Down and up the whole way, then jumps far apart (long climbs back from a mark).
  for (int t = 0; t <= r.scrollLimit(); t += 1) r.show(t);
  for (int t = r.scrollLimit(); t >= 0; t -= 1) r.show(t);
  std::mt19937 rng(3);
  for (int i = 0; i < 100; ++i) r.show(static_cast<int>(rng() % (r.scrollLimit() + 1)));
}

TEST(ReportPages, AChangedReportIsReadFromTheStartAgain) {
  ProgramFixture fx;
  fx.write("REPORT.TXT", lines(1, 400));
  TwoReaders r(fx, 8);
  for (int t = 0; t < 300; t += 7) r.show(t);

  struct Change {
    const char* what;
    std::string report;
  };
  const std::vector<Change> changes = {
      {"shorter: the top is lowered", lines(1, 250)},
      {"much shorter", lines(1, 30)},
      {"longer, items shifted", "new,first\r\n" + lines(1, 600)},
      {"same size, other items", lines(1, 400, "Itex ")},
      {"same size, time restored", lines(1, 400, "Itez ")},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    const auto before = fs::last_write_time(fx.cwdHost() / "REPORT.TXT");
    fx.write("REPORT.TXT", c.report);
    // The clock may not have moved since the last write, or the time is put back on purpose;
    // the change must still be seen.
    const bool restore = std::string(c.what).find("restored") != std::string::npos;
    fs::last_write_time(fx.cwdHost() / "REPORT.TXT",
                        restore ? before : before + std::chrono::seconds(1));
    for (int t : {299, 280, 281, 200, 10, 11, 12, 300}) r.show(t);
  }
}

// Rewritten in place with size and time restored (a fuzzer's find): the offsets no longer fit
// the items, so a step must not seek by them.
TEST(ReportPages, ARewriteKeepingSizeAndTimeIsReadAgain) {
  for (int at : {2, 455}) {  // above the page, and inside its top item
    SCOPED_TRACE(at);
    ProgramFixture fx;
    const fs::path report = fx.cwdHost() / "REPORT.TXT";
    fx.write("REPORT.TXT", lines(1, 100));
    ReportView v;
    countReport(fx.program(), v);
    v.topIndex = 50;
    showReportPage(fx.program(), v);
    const auto time = fs::last_write_time(report);
    std::string text = fx.read("REPORT.TXT");
    text[static_cast<std::size_t>(at)] = ',';
    fx.write("REPORT.TXT", text);
    fs::last_write_time(report, time);
    ++v.topIndex;
    showReportPage(fx.program(), v);
    const Screen seeking = fx.screen();
    v.seekToTop = false;
    showReportPage(fx.program(), v);
    EXPECT_EQ(toText(seeking), toText(fx.screen()));
    EXPECT_EQ(fx.row(1), at == 2 ? "Item 51" : "Item");
  }
}

// Gone or emptied behind a page that was read by seeking: the step must fail into the handler,
// not show an empty page from remembered offsets.
TEST(ReportPages, AReportGoneBetweenPagesFails) {
  struct Case {
    const char* what;
    std::optional<std::string> report;
    const char* failure;
  };
  for (const Case& c : {Case{"removed", std::nullopt, "File not found"},
                        Case{"emptied", "", "Input past end of file"},
                        Case{"only blanks", "     ", "Input past end of file"}}) {
    SCOPED_TRACE(c.what);
    ProgramFixture fx;
    fx.write("REPORT.TXT", lines(1, 100));
    ReportView v;
    countReport(fx.program(), v);
    v.topIndex = 50;
    showReportPage(fx.program(), v);
    if (c.report)
      fx.write("REPORT.TXT", *c.report);
    else
      fs::remove(fx.cwdHost() / "REPORT.TXT");
    ++v.topIndex;
    try {
      showReportPage(fx.program(), v);
      ADD_FAILURE() << "the page was shown";
    } catch (const Failure& f) {
      EXPECT_EQ(f.name, c.failure);
    }
  }
}

TEST(ItemMarks, StayWithinTheirLimitAndCoverFromTheStart) {
  ItemMarks marks(4);
  for (long n = 0; n < 100; ++n) marks.note(n, static_cast<std::uint64_t>(n) * 10);
  EXPECT_LE(marks.size(), 4u);
  EXPECT_EQ(marks.stride(), 32);
  struct Case {
    long n, item;
  };
  for (Case c : {Case{0, 0}, Case{31, 0}, Case{32, 32}, Case{70, 64}, Case{99, 96}, Case{500, 96}}) {
    auto [item, offset] = marks.atOrBefore(c.n);
    EXPECT_EQ(item, c.item) << c.n;
    EXPECT_EQ(offset, static_cast<std::uint64_t>(c.item) * 10);
  }
}

}  // namespace
}  // namespace fenru
