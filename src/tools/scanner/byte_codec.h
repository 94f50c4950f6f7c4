#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace fenru::scanner {

// Bytes as lower-case hex digits, two to a byte.
inline std::string hexText(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * bytes.size());
  for (auto b : bytes) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

// Little-endian writer and bounds-checked reader for the signature cache. A reader that runs
// past its data stays failed, so a damaged cache is noticed at the end instead of crashing.
class ByteWriter {
 public:
  void u8(std::uint8_t v) { out_.push_back(v); }
  void u32(std::uint32_t v) { put(&v, 4); }
  void u64(std::uint64_t v) { put(&v, 8); }
  void bytes(std::span<const std::uint8_t> b) {
    u64(b.size());
    out_.insert(out_.end(), b.begin(), b.end());
  }
  void str(const std::string& s) {
    bytes({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  }
  std::vector<std::uint8_t>& data() { return out_; }

 private:
  void put(const void* p, std::size_t n) {
    auto* b = static_cast<const std::uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
  }
  std::vector<std::uint8_t> out_;
};

class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> in) : in_(in) {}
  std::uint8_t u8() {
    std::uint8_t v = 0;
    get(&v, 1);
    return v;
  }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    get(&v, 4);
    return v;
  }
  std::uint64_t u64() {
    std::uint64_t v = 0;
    get(&v, 8);
    return v;
  }
  std::span<const std::uint8_t> bytes() {
    auto n = u64();
    if (!ok_ || n > in_.size() - pos_) return fail();
    auto s = in_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  // The next n bytes, as they lie.
  std::span<const std::uint8_t> take(std::uint64_t n) {
    if (!ok_ || n > in_.size() - pos_) return fail();
    auto s = in_.subspan(pos_, std::size_t(n));
    pos_ += std::size_t(n);
    return s;
  }
  std::string str() {
    auto b = bytes();
    return {reinterpret_cast<const char*>(b.data()), b.size()};
  }
  // A count of records each at least minBytes long; fails when the data cannot hold them.
  std::uint64_t count(std::size_t minBytes) {
    auto n = u64();
    if (!ok_ || (minBytes && n > (in_.size() - pos_) / minBytes)) {
      fail();
      return 0;
    }
    return n;
  }
  void skip(std::uint64_t n) {
    if (!ok_ || n > in_.size() - pos_) {
      fail();
      return;
    }
    pos_ += std::size_t(n);
  }
  bool ok() const { return ok_; }
  std::size_t position() const { return pos_; }
  bool atEnd() const { return pos_ == in_.size(); }

 private:
  std::span<const std::uint8_t> fail() {
    ok_ = false;
    pos_ = in_.size();
    return {};
  }
  void get(void* p, std::size_t n) {
    if (!ok_ || n > in_.size() - pos_) {
      fail();
      return;
    }
    std::memcpy(p, in_.data() + pos_, n);
    pos_ += n;
  }
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace fenru::scanner
