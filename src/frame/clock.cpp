/*
 * Reads the system's local time and gives the time of day, cut to whole PC timer ticks, and the
 * date.
 */
#include "frame/clock.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace fenru {

namespace {
// The PC's timer ticks 1193182 / 65536 times a second.
constexpr double kTicksPerSecond = 18.2065;
}  // namespace

double SystemClock::clockSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm local{};
  localtime_r(&ts.tv_sec, &local);
  double sinceMidnight = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec +
                         static_cast<double>(ts.tv_nsec) / 1e9;
  // Time within one tick gives one value: 1.00 s is 18.2 ticks, cut to 18, which comes back as
  // 0.99.
  double ticks = std::floor(sinceMidnight * kTicksPerSecond);
  return std::round(ticks / kTicksPerSecond * 100.0) / 100.0;
}

std::string SystemClock::dateStamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[16];
  // The remainders bound each field's width, so the text fits the buffer.
  std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", (local.tm_mon + 1) % 100, local.tm_mday % 100,
                (local.tm_year + 1900) % 10000);
  return buf;
}

}  // namespace fenru
