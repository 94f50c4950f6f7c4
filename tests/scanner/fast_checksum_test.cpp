#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tools/scanner/fast_checksum.h"

namespace fenru::scanner {
namespace {

// A cache is written as a stream and checked a window at a time, side by side: both must come
// to the same sum however the writer's pieces fell, and a byte changed in any window must show.
TEST(FastChecksum, TheWindowsCheckedApartSumAsTheStreamWritten) {
  constexpr std::size_t kWindow = WindowedChecksum::kWindow;
  std::mt19937_64 rng(7);
  for (std::size_t length : {std::size_t(0), std::size_t(1000), kWindow, 2 * kWindow + kWindow / 2}) {
    std::vector<std::uint8_t> data(length);
    for (std::size_t i = 0; i + 8 <= length; i += 8) {
      const auto v = rng();
      std::memcpy(data.data() + i, &v, 8);
    }
    WindowedChecksum written;
    for (std::size_t at = 0; at < length;) {
      const std::size_t n = std::min<std::size_t>(length - at, rng() % (3u << 20));
      written.add(data.data() + at, n);
      at += n;
    }
    const auto expected = written.done();
    auto checked = [&] {
      std::vector<std::array<std::uint8_t, 32>> sums(std::max<std::size_t>(1, (length + kWindow - 1) / kWindow));
      for (std::size_t k = 0; k < sums.size(); ++k) {
        Checksum window;
        const std::size_t at = k * kWindow;
        window.add(data.data() + at, std::min(kWindow, length - at));
        sums[k] = window.done();
      }
      return WindowedChecksum::combine(sums);
    };
    EXPECT_EQ(checked(), expected) << length;
    if (length == 0) continue;
    data[rng() % length] ^= 0x10;
    EXPECT_NE(checked(), expected) << length;
  }
}

}  // namespace
}  // namespace fenru::scanner
