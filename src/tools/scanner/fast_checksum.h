#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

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

// The checksum of data in windows of kWindow bytes, each summed on its own and their sums summed
// in turn: a reader can check the windows of a large file side by side.
class WindowedChecksum {
 public:
  static constexpr std::size_t kWindow = 32u << 20;
  void add(const void* data, std::size_t n) {
    auto* p = static_cast<const std::uint8_t*>(data);
    while (n) {
      const std::size_t take = std::min(n, kWindow - inWindow_);
      window_.add(p, take);
      p += take;
      n -= take;
      inWindow_ += take;
      if (inWindow_ == kWindow) close();
    }
  }
  std::array<std::uint8_t, 32> done() {
    if (inWindow_ || !windows_) close();
    return sums_.done();
  }
  // The same from the sums of the windows, in order (a last window that is empty when nothing was
  // summed at all).
  static std::array<std::uint8_t, 32> combine(const std::vector<std::array<std::uint8_t, 32>>& sums) {
    Checksum all;
    for (const auto& s : sums) all.add(s.data(), s.size());
    return all.done();
  }

 private:
  void close() {
    const auto sum = window_.done();
    sums_.add(sum.data(), sum.size());
    window_ = Checksum();
    inWindow_ = 0;
    ++windows_;
  }
  Checksum window_, sums_;
  std::size_t inWindow_ = 0, windows_ = 0;
};

}  // namespace fenru::scanner
