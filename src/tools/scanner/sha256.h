#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace fenru::scanner {

// SHA-256 for the keys of the caches, without OpenSSL: its first digest sets up its providers,
// which costs a rescan of a known tree more than the rescan itself takes.
class Sha256Digest {
 public:
  Sha256Digest();
  void add(const void* data, std::size_t n);
  std::array<std::uint8_t, 32> done();

 private:
  void block(const std::uint8_t* p);
  std::uint32_t h_[8];
  std::uint8_t buf_[64];
  std::size_t have_ = 0;
  std::uint64_t total_ = 0;
};

inline std::array<std::uint8_t, 32> sha256Of(const void* data, std::size_t n) {
  Sha256Digest d;
  d.add(data, n);
  return d.done();
}

}  // namespace fenru::scanner
