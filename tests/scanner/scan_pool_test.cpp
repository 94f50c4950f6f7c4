#include "tools/scanner/scan_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace fenru::scanner {
namespace {

// Two files on two scanning threads, the earlier one slow to begin: the progress line must
// end on the later file (the one still being read in a real scan), not on the one that
// happened to report last.
TEST(ScanPool, ProgressNamesTheFurthestFileBegunWhateverOrderTheThreadsReport) {
  std::vector<std::string> shown;
  ScanPool pool([]() -> Result<const CompiledDatabase*> { return Error{"no databases here"}; },
                Unpacking{}, Limits{}, false, 4, [] { return false; },
                [&](std::string_view s) { shown.emplace_back(s); }, nullptr);
  std::atomic<bool> secondBegun{false};
  pool.entry(
      [&] {
        while (!secondBegun.load()) {}  // the later file reports first
        pool.progress("C:\\FIRST.COM");
      },
      false, [] {});
  pool.entry(
      [&] {
        pool.progress("C:\\SECOND.BIN");
        secondBegun = true;
      },
      false, [] {});
  pool.drain();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), "C:\\SECOND.BIN");
}

// A file scanned in its turn on the walk's thread (a link, when files may be moved) comes after
// every file before it: the line stays its own, not the file a scanning thread began before.
TEST(ScanPool, ProgressOfAFileInItsTurnIsNotTakenBackByAnEarlierOne) {
  std::vector<std::string> shown;
  ScanPool pool([]() -> Result<const CompiledDatabase*> { return Error{"no databases here"}; },
                Unpacking{}, Limits{}, false, 4, [] { return false; },
                [&](std::string_view s) { shown.emplace_back(s); }, nullptr);
  pool.entry([&] { pool.progress("C:\\FIRST.COM"); }, false, [] {});
  pool.entry([&] { pool.progress("C:\\LINK.COM"); }, true, [] {});
  pool.drain();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), "C:\\LINK.COM");
}

}  // namespace
}  // namespace fenru::scanner
