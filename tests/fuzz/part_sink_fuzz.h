#pragma once

// A sink for the format readers under the fuzzer: parts are counted and their bytes held to a
// budget, as the item scanner holds them, and each reader's promises are checked on the way.

#include <cstdint>
#include <span>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tools/scanner/formats/part_sink.h"

namespace fenru::fuzz {

class BudgetSink : public scanner::PartSink {
 public:
  explicit BudgetSink(std::uint64_t budget, std::uint64_t mostParts = 2000)
      : budget_(budget), mostParts_(mostParts) {}
  void begin(const std::string&) override {
    FUZZ_CHECK(!open_, "a part begun inside another");
    open_ = true;
    allowed_ = 0;
    if (++parts_ > mostParts_) done_ = true;
  }
  bool allow(std::uint64_t bytes) override {
    FUZZ_CHECK(open_, "bytes asked for outside a part");
    if (done_ || used_ + bytes > budget_) return !(done_ = true);
    used_ += bytes;
    allowed_ += bytes;
    return true;
  }
  void end(const std::span<const std::uint8_t>* data) override {
    FUZZ_CHECK(open_, "a part ended that was not begun");
    open_ = false;
    // What a part hands over was asked for first, give or take one block of a decoder.
    if (data) FUZZ_CHECK(data->size() <= allowed_ + 4096, std::to_string(data->size()) + " over " + std::to_string(allowed_));
  }
  void problem(const std::string& message) override { FUZZ_CHECK(!message.empty(), "an empty problem"); }
  void unopened(const std::string& type) override { FUZZ_CHECK(open_ && !type.empty(), "unopened outside a part"); }
  bool finished() const override { return done_; }
  std::uint64_t parts() const { return parts_; }

 private:
  std::uint64_t budget_, mostParts_;
  std::uint64_t used_ = 0, allowed_ = 0, parts_ = 0;
  bool open_ = false, done_ = false;
};

}  // namespace fenru::fuzz
