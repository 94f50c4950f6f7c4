#pragma once

#include <string>

namespace fenru {

// The clock as the program sees it. The real one ticks like a PC's (about 18.2 times a
// second); tests pass a fake one.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double clockSeconds() = 0;   // seconds since midnight, with hundredths, in ticks
  virtual std::string dateStamp() = 0; // "MM-DD-YYYY"
};

class SystemClock : public Clock {
 public:
  double clockSeconds() override;
  std::string dateStamp() override;
};

}  // namespace fenru
