#include "frame/clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <regex>

namespace fenru {
namespace {

// The reading moves in whole PC clock ticks (about 55 ms), never in between.
TEST(SystemClock, ReadingMovesInWholeTicks) {
  SystemClock clock;
  double last = clock.clockSeconds();
  int changes = 0;
  for (long reads = 0; changes < 3 && reads < 50'000'000; ++reads) {
    double now = clock.clockSeconds();
    if (now == last) continue;
    double step = now - last;
    if (step > 0) {  // a fall back to 0 is midnight
      EXPECT_GE(step, 0.045);
      EXPECT_LE(step, 0.065);
    }
    EXPECT_DOUBLE_EQ(std::round(now * 100) / 100, now) << "hundredths only";
    last = now;
    ++changes;
  }
  EXPECT_EQ(changes, 3);
}

TEST(SystemClock, DateStampIsTodayAsMonthDayYear) {
  SystemClock clock;
  std::string stamp = clock.dateStamp();
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d\d-\d\d-\d{4})"))) << stamp;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  EXPECT_EQ(std::stoi(stamp.substr(0, 2)), local.tm_mon + 1);
  EXPECT_EQ(std::stoi(stamp.substr(6)), local.tm_year + 1900);
}

}  // namespace
}  // namespace fenru
