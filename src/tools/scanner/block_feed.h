#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fenru::scanner {

// Hands bytes fed in any pieces to `mix` a whole block of N at a time, straight from the input
// where it can; a partial block waits in `block` (`have` bytes of it) for the next piece.
template <std::size_t N, typename Mix>
void feedBlocks(std::uint8_t (&block)[N], std::size_t& have, const void* data, std::size_t n, Mix&& mix) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (n) {
    const std::size_t take = std::min(n, N - have);
    std::memcpy(block + have, p, take);
    have += take;
    p += take;
    n -= take;
    if (have == N) {
      mix(static_cast<const std::uint8_t*>(block));
      have = 0;
    }
    while (have == 0 && n >= N) {
      mix(p);
      p += N;
      n -= N;
    }
  }
}

}  // namespace fenru::scanner
