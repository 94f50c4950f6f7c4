#pragma once

// An expected screen, built on a blank 80 x 25 one, and its comparison with a screen model.
//
//   #include "support/golden_screen.h"
//   using fenru::testing::GoldenScreen;
//
//   GoldenScreen want;
//   want.text(10, 28, "PROGRAM TERMINATED", {.fg = 11, .bg = 0})   // every cell in 11 on 0
//       .rows(12, {"", "  Press any key"})                          // rows 12 and 13, whole
//       .colour(25, 80, {.fg = 11});                                // one cell's colour alone
//   EXPECT_TRUE(want.whole(fx.screen()));    // every character; blanks where nothing was put
//   EXPECT_TRUE(want.partial(fx.screen()));  // only the characters put
//
// text() puts only its own characters; rows() puts whole rows, blanks to their ends. Colours
// are checked only where given (either of fg and bg may be left open); a later text or colour
// on the same cell replaces an earlier one. On a mismatch the result lists the rows that
// differ: the expected and the shown characters (bytes outside ASCII as '#', with '_' for
// characters not checked), '^' under each that differs, and the colours that differ.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen.h"

namespace fenru::testing {

struct Colours {
  std::optional<int> fg, bg;
};

class GoldenScreen {
 public:
  GoldenScreen& text(int row, int col, std::string_view s, Colours c = {});
  GoldenScreen& rows(int first, const std::vector<std::string>& lines);
  GoldenScreen& colour(int row, int col, Colours c);
  GoldenScreen& colours(int row, int fromCol, int toCol, Colours c);

  ::testing::AssertionResult whole(const Screen& shown) const { return compare(shown, true); }
  ::testing::AssertionResult partial(const Screen& shown) const { return compare(shown, false); }

 private:
  struct Want {
    char ch = ' ';
    bool put = false;
    Colours colours;
  };
  Want& at(int row, int col);
  ::testing::AssertionResult compare(const Screen& shown, bool whole) const;

  std::array<Want, Screen::kRows * Screen::kCols> cells_{};
};

}  // namespace fenru::testing
