#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace fenru::scanner {

// Where a reader of a file kind hands the parts it finds, one at a time: the item scanner,
// which scans each as a member under the limits, or a test that lists them.
class PartSink {
 public:
  virtual ~PartSink() = default;
  // A part named `name` (a path inside the file) begins.
  virtual void begin(const std::string& name) = 0;
  // `bytes` more of the current part are about to be made (unpacked or decoded). False: a
  // limit was passed (and said); the reader makes no more of this part and ends it unscanned.
  virtual bool allow(std::uint64_t bytes) = 0;
  // The current part ends: its bytes, or nothing when it was given up.
  virtual void end(const std::span<const std::uint8_t>* data) = 0;
  // Something of the file, or of the current part, could not be read ("damaged (...)").
  virtual void problem(const std::string& message) = 0;
  // The current part is of a kind recognised and not opened (said on its line).
  virtual void unopened(const std::string& type) = 0;
  // The file is done with: a limit, a finding or a stop request. The reader returns.
  virtual bool finished() const = 0;

  // A part already whole in memory.
  void whole(const std::string& name, std::span<const std::uint8_t> data) {
    begin(name);
    if (allow(data.size()))
      end(&data);
    else
      end(nullptr);
  }
};

}  // namespace fenru::scanner
