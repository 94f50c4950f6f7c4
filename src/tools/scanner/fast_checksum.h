#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tools/scanner/block_feed.h"

namespace fenru::scanner {

// A fast checksum of a cache's contents (against damage, not forgery: whoever can write the
// cache can write the databases too). Four 64-bit lanes, fed in any pieces.
class Checksum {
 public:
  void add(const void* data, std::size_t n) {
    feedBlocks(block_, have_, data, n, [this](const std::uint8_t* b) { mix(b); });
  }
  std::array<std::uint8_t, 32> done() {
    std::uint8_t last[sizeof block_] = {};
    std::memcpy(last, block_, have_);
    last[sizeof block_ - 1] ^= std::uint8_t(have_);
    mix(last);
    std::uint64_t h = total_;
    for (auto l : lane_) h = (h ^ rotl(l * kP2, 31) * kP1) * kP1 + 0x9e3779b97f4a7c15ull;
    h ^= h >> 33;
    h *= kP2;
    h ^= h >> 29;
    std::array<std::uint8_t, 32> d{};
    std::memcpy(d.data(), &h, 8);
    return d;
  }

 private:
  static constexpr std::uint64_t kP1 = 0x9E3779B185EBCA87ull, kP2 = 0xC2B2AE3D27D4EB4Full;
  static std::uint64_t rotl(std::uint64_t v, int r) { return v << r | v >> (64 - r); }
  void mix(const std::uint8_t* b) {
    for (int i = 0; i < 4; ++i) {
      std::uint64_t w;
      std::memcpy(&w, b + 8 * i, 8);
      lane_[i] = rotl(lane_[i] + w * kP2, 31) * kP1;
    }
    total_ += 32;
  }
  std::uint64_t lane_[4] = {kP1 + kP2, kP2, 0, 0 - kP1};
  std::uint64_t total_ = 0;
  std::uint8_t block_[32] = {};
  std::size_t have_ = 0;
};

}  // namespace fenru::scanner
