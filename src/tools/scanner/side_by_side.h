#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace fenru::scanner {

// Calls job(k) for every k below count, on up to `threads` threads, this one among them; each
// thread takes the next k as it finishes one. Returns when every job has ended.
template <typename Job>
void sideBySide(std::size_t count, std::size_t threads, Job&& job) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t k; (k = next++) < count;) job(k);
  };
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < std::min(threads, count); ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
}

// The cores there are, at most `cap`.
inline std::size_t coresUpTo(std::size_t cap) {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, cap);
}

}  // namespace fenru::scanner
